import { NumberInput } from '@mantine/core';
import { useState } from 'react';
import { useAppDispatch, useAppSelector } from '../../store';
import { writeSetting } from '../../store/settingsSlice';
import { cacheSizeValue } from './cacheSize';

/**
 * The cache limit. Every change is written at once; while the field has the focus it keeps what
 * the user typed, so answers to earlier writes never replace the text being typed.
 */
export function CacheSizeField() {
    const dispatch = useAppDispatch();
    const stored = useAppSelector((s) => s.settings.maxCacheSizeMb);
    const [typed, setTyped] = useState<number | string | null>(null);
    return (
        <NumberInput
            label="Maximum Cache Size (MB)"
            description="Local storage limit for downloaded files"
            value={typed ?? stored}
            min={100}
            max={50000}
            step={100}
            onFocus={() => setTyped(stored)}
            onBlur={() => setTyped(null)}
            onChange={(value) => {
                setTyped(value);
                void dispatch(writeSetting('max_cache_size_mb', cacheSizeValue(value)));
            }}
        />
    );
}
