/** The text with a capital first letter. */
export function capitalize(text: string): string {
    return text.charAt(0).toUpperCase() + text.slice(1);
}

/** A queued change's operation for display: "rename_folder" reads "Rename Folder". */
export function operationLabel(operation: string): string {
    return operation.replace('_', ' ').split(' ').map(capitalize).join(' ');
}
