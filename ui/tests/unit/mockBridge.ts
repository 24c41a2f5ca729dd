import type { VantelBridge } from '../../src/bridge/bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

/**
 * Installs a scripted `window.__VANTEL__`: each command answers from its handler (a thrown
 * text becomes the rejection); unknown commands answer null. Every call is recorded.
 */
export function installBridge(handlers: Record<string, CommandHandler | unknown> = {}) {
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    const bridge: VantelBridge = {
        async invoke(command, args = {}) {
            calls.push({ command, args });
            const handler = handlers[command];
            if (typeof handler === 'function') return (handler as CommandHandler)(args);
            return handler ?? null;
        },
        async listen() {
            return () => undefined;
        },
    };
    window.__VANTEL__ = bridge;
    return {
        calls,
        handlers,
        commands: () => calls.map((c) => c.command),
        argsOf: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args),
    };
}

export const fail = (text: string) => () => {
    throw text;
};

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
