import type { IntakeUploadRequest } from './records';

/**
 * The request of `print_upload_file` and `scanner_upload_file`. A contact id or type that is
 * not known is left out; no folder id is ever sent.
 */
export function intakeUploadRequest(
    filePath: string,
    fileName: string,
    contactId?: string | null,
    contactType?: string | null,
): IntakeUploadRequest {
    const request: IntakeUploadRequest = { filePath, fileName };
    if (contactId != null) request.contactId = contactId;
    if (contactType != null) request.contactType = contactType;
    return request;
}
