// The desktop shell serves the page under a content security policy whose style-src admits a
// fresh nonce per load. Styles the UI kit injects at run time must carry that nonce.

const PLACEHOLDER = /^__[A-Z_]+__$/;

function usable(value: string | null | undefined): string | undefined {
    if (!value || PLACEHOLDER.test(value)) return undefined;
    return value;
}

export function readStyleNonce(doc: Document = document): string | undefined {
    const fromBridge = typeof window !== 'undefined' ? usable(window.__VANTEL__?.styleNonce) : undefined;
    if (fromBridge) return fromBridge;
    const meta = doc.querySelector<HTMLMetaElement>('meta[name="csp-nonce"]');
    const fromMeta = usable(meta?.content);
    if (fromMeta) return fromMeta;
    // Browsers hide the nonce attribute once applied but keep it in the `nonce` property.
    const style = doc.querySelector<HTMLStyleElement>('style[nonce]');
    return usable(style?.nonce || style?.getAttribute('nonce'));
}
