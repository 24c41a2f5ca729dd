// Contacts as the intake screens offer them: one label rule and one option rule shared by the
// bulk upload review, the scanner's upload card and the print dialog.

/** A contact record as the contact commands answer it (absent fields arrive as null). */
export interface Contact {
    _id: string;
    firstName?: string | null;
    lastName?: string | null;
    businessName?: string | null;
    type?: string | null;
}

const isText = (value: unknown): value is string => typeof value === 'string' && value !== '';

/**
 * The name a contact is shown by: a business by its business name, anyone else by first and
 * last name. Only the type "business" selects the business name.
 */
export function contactLabel(contact: Contact): string {
    if (contact.type === 'business' && isText(contact.businessName)) return contact.businessName;
    const name = [contact.firstName, contact.lastName].filter(isText).join(' ');
    return name || 'Unnamed contact';
}

/** A contact's type as uploads send it: the record's own, "individual" when it has none. */
export function contactTypeOf(contact: Contact): string {
    return contact.type ?? 'individual';
}

export interface ContactOption {
    value: string;
    label: string;
}

/**
 * Select options in the contacts' order. The select refuses two options with one value, so a
 * contact listed twice is offered once.
 */
export function contactOptions(contacts: Contact[], valueOf: (contact: Contact) => string): ContactOption[] {
    const seen = new Set<string>();
    const options: ContactOption[] = [];
    for (const contact of contacts) {
        const value = valueOf(contact);
        if (seen.has(value)) continue;
        seen.add(value);
        options.push({ value, label: contactLabel(contact) });
    }
    return options;
}

/** Option value that carries the type: "<id>|<type>". */
export function typedContactValue(contactId: string, contactType: string | null | undefined): string {
    return `${contactId}|${contactType ?? 'individual'}`;
}

/** Splits a typed option value at its first "|". */
export function splitTypedContactValue(value: string): { contactId: string; contactType: string } {
    const bar = value.indexOf('|');
    if (bar < 0) return { contactId: value, contactType: 'individual' };
    return { contactId: value.slice(0, bar), contactType: value.slice(bar + 1) };
}
