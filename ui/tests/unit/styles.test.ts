import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = join(__dirname, '..', '..');
const kitStyles = join(root, 'node_modules', '@mantine', 'core', 'styles');

function sources(dir: string): string[] {
    return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) return sources(path);
        return /\.tsx?$/.test(entry.name) ? [path] : [];
    });
}

/** Components imported from the UI kit anywhere in the front-end. */
function kitComponents(): Set<string> {
    const names = new Set<string>();
    for (const file of sources(join(root, 'src'))) {
        const text = readFileSync(file, 'utf8');
        for (const match of text.matchAll(/import\s*\{([^}]*)\}\s*from\s*'@mantine\/core'/g)) {
            for (const name of match[1].split(',')) {
                const clean = name.replace(/^\s*type\s+/, '').trim();
                if (/^[A-Z]/.test(clean)) names.add(clean);
            }
        }
    }
    return names;
}

describe('UI kit stylesheets', () => {
    it('lists the stylesheet of every component in use', () => {
        const listed = readFileSync(join(root, 'src', 'styles.ts'), 'utf8');
        const missing = [...kitComponents()].filter(
            (name) => existsSync(join(kitStyles, `${name}.css`)) && !listed.includes(`@mantine/core/styles/${name}.css'`),
        );
        expect(missing).toEqual([]);
    });

    it('does not load the whole kit stylesheet', () => {
        const entry = readFileSync(join(root, 'src', 'main.tsx'), 'utf8');
        expect(entry).not.toMatch(/@mantine\/core\/styles\.css/);
    });
});
