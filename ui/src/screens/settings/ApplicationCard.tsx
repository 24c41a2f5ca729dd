import { IconSettings } from '@tabler/icons-react';
import { useAppSelector } from '../../store';
import { SettingsCard } from './SettingsCard';
import { SettingSwitch } from './SettingSwitch';

export function ApplicationCard() {
    const autoStart = useAppSelector((s) => s.settings.autoStart);
    return (
        <SettingsCard title="Application" icon={<IconSettings size={18} />}>
            <SettingSwitch
                label="Launch at startup"
                description="Automatically start Vantel Desktop when you log in"
                settingKey="auto_start"
                checked={autoStart}
            />
        </SettingsCard>
    );
}
