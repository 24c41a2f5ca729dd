// Rules of the bulk upload wizard: the rows built from a plan, when the upload may start, the
// badge that grades each proposal, and the progress bar's share.
import type { BulkUploadPlan, MatchResult, UploadAssignment } from './records';

/** One row per proposed folder, in the plan's order, pre-filled with the proposal. */
export function assignmentsFromPlan(plan: BulkUploadPlan): UploadAssignment[] {
    return plan.matches.map((match) => ({
        folderName: match.folderName,
        folderPath: match.folderPath,
        contactId: match.matchResult?.contactId ?? null,
        contactType: match.matchResult?.contactType ?? null,
        skip: false,
        visibility: 'internal',
    }));
}

/**
 * The upload may start when at least one folder is kept and every kept folder has a contact:
 * a folder without an owner is either assigned or skipped, never uploaded ownerless.
 */
export function canStartUpload(assignments: UploadAssignment[]): boolean {
    const kept = assignments.filter((row) => !row.skip);
    return kept.length > 0 && kept.every((row) => !!row.contactId);
}

export interface MatchBadge {
    color: 'green' | 'yellow' | 'red';
    text: string;
}

export function matchBadge(proposal: MatchResult | null | undefined): MatchBadge {
    if (!proposal || typeof proposal.score !== 'number') return { color: 'red', text: 'No Match' };
    const { score, matchTier } = proposal;
    if (score >= 95) return { color: 'green', text: `${matchTier === 'exact' ? 'Exact' : 'Normalized'} (${score})` };
    if (score >= 50) return { color: 'yellow', text: `Fuzzy (${score})` };
    return { color: 'red', text: `Low (${score})` };
}

/** Share of the bytes done, in percent; 0 while the total is unknown. */
export function progressPercent(bytesCompleted: number, bytesTotal: number): number {
    return bytesTotal === 0 ? 0 : (bytesCompleted / bytesTotal) * 100;
}
