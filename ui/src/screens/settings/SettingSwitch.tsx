import { Switch } from '@mantine/core';
import { useAppDispatch } from '../../store';
import { writeSetting } from '../../store/settingsSlice';

/** A switch that writes its setting as "true" or "false" on every change. */
export function SettingSwitch(props: { label: string; description: string; settingKey: string; checked: boolean }) {
    const dispatch = useAppDispatch();
    return (
        <Switch
            label={props.label}
            description={props.description}
            checked={props.checked}
            onChange={(e) => void dispatch(writeSetting(props.settingKey, String(e.currentTarget.checked)))}
        />
    );
}
