import { Switch, Text } from '@mantine/core';
import { IconPrinter } from '@tabler/icons-react';
import { chooseFolder } from '../../app/chooseFolder';
import { useAppDispatch, useAppSelector } from '../../store';
import { setPrintEnabled, setPrintFolder } from '../../store/printSlice';
import { FolderField } from '../../components/FolderField';
import { SettingsCard } from './SettingsCard';
import { SettingSwitch } from './SettingSwitch';

const PRINT_FOLDER_HINT =
    'Save PDFs to this folder from any app\'s "Print to PDF" option. New PDFs will trigger a dialog to assign a contact and upload.';

export function PrintCard() {
    const dispatch = useAppDispatch();
    const printEnabled = useAppSelector((s) => s.settings.printEnabled);
    const printFolderPath = useAppSelector((s) => s.settings.printFolderPath);
    const deleteAfterUpload = useAppSelector((s) => s.settings.printDeleteAfterUpload);
    const captureStopped = useAppSelector((s) => s.print.captureStopped);

    const changeFolder = async () => {
        try {
            const chosen = await chooseFolder('Select Print to Vantel Folder', printFolderPath);
            if (chosen) dispatch(setPrintFolder(chosen));
        } catch {
            // A failed chooser changes nothing.
        }
    };

    return (
        <SettingsCard title="Print to Vantel" icon={<IconPrinter size={18} />}>
            <Switch
                label="Enable Print to Vantel"
                description="Watch a folder for new PDFs and upload them to Vantel"
                checked={printEnabled}
                onChange={(e) => void dispatch(setPrintEnabled(e.currentTarget.checked))}
            />
            {captureStopped && (
                <Text size="sm" c="orange" data-testid="print-capture-stopped">
                    {captureStopped}
                </Text>
            )}
            <FolderField
                label="Print Folder Location"
                value={printFolderPath}
                hint={PRINT_FOLDER_HINT}
                onChange={() => void changeFolder()}
            />
            <SettingSwitch
                label="Delete PDFs after upload"
                description="Remove PDF files from the print folder after successful upload"
                settingKey="print_delete_after_upload"
                checked={deleteAfterUpload}
            />
        </SettingsCard>
    );
}
