import { ScrollArea, Table } from '@mantine/core';
import type { ReactNode } from 'react';

/** A table with its column headings; with `maxHeight` it scrolls inside that height. */
export function DataTable(props: {
    columns: ReactNode[];
    widths?: (number | undefined)[];
    testId?: string;
    maxHeight?: number;
    children: ReactNode;
}) {
    const table = (
        <Table data-testid={props.testId}>
            <Table.Thead>
                <Table.Tr>
                    {props.columns.map((column, i) => (
                        <Table.Th key={i} w={props.widths?.[i]}>
                            {column}
                        </Table.Th>
                    ))}
                </Table.Tr>
            </Table.Thead>
            <Table.Tbody>{props.children}</Table.Tbody>
        </Table>
    );
    return props.maxHeight ? <ScrollArea.Autosize mah={props.maxHeight}>{table}</ScrollArea.Autosize> : table;
}
