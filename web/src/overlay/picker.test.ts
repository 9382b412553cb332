import { describe, expect, test } from 'vitest';

import {
    type BarView,
    type Entry,
    buildTemplateTree,
    keepActive,
    listEntries,
    listedItems,
    moveActive,
    normaliseQuery,
    pillLabel,
} from './picker';

// An account with nesting, an orphan folder, an orphan template, an empty folder, a folder holding only
// a sub-folder, and a cycle.
const VIEW: BarView = {
    templates: [
        { id: 1, name: 'SOAP note', folder_id: null },
        { id: 2, name: 'Knee review', folder_id: 10 },
        { id: 3, name: 'Hip review', folder_id: 11 },
        { id: 4, name: 'Lost template', folder_id: 999 },
        { id: 5, name: 'Orphaned folder note', folder_id: 13 },
        { id: 6, name: 'In a cycle', folder_id: 20 },
        { id: 7, name: 'Deep', folder_id: 31 },
    ],
    folders: [
        { id: 10, name: 'Orthopaedics', parent_id: null },
        { id: 11, name: 'Hips', parent_id: 10 },
        { id: 12, name: 'Empty', parent_id: null },
        { id: 13, name: 'Orphan', parent_id: 555 },
        { id: 20, name: 'Loop A', parent_id: 21 },
        { id: 21, name: 'Loop B', parent_id: 20 },
        { id: 22, name: 'Self', parent_id: 22 },
        { id: 30, name: 'Wrapper' },
        { id: 31, name: 'Inner', parent_id: 30 },
    ],
    note_template_id: 1,
    template_applies: true,
};

const show = (entries: Entry[]) =>
    entries.map((e) => `${'  '.repeat(e.depth)}${e.kind === 'folder' ? `[${e.name} ${e.count}${e.expanded ? '' : ' +'}]` : e.name}`);

function listing(view: BarView, query = '', collapsed: number[] = []) {
    return listEntries(buildTemplateTree(view), view, normaliseQuery(query), new Set(collapsed));
}

describe('buildTemplateTree', () => {
    test('orphans at the top, empty folders pruned, a folder of folders kept, cycles left out', () => {
        expect(show(listing(VIEW).entries)).toEqual([
            'Plain dictation',
            'SOAP note',
            'Lost template',
            '[Orthopaedics 2]',
            '  Knee review',
            '  [Hips 1]',
            '    Hip review',
            '[Orphan 1]',
            '  Orphaned folder note',
            '[Wrapper 1]',
            '  [Inner 1]',
            '    Deep',
        ]);
    });

    test('paths run from the top folder down; a template in a cycle has an empty path', () => {
        const tree = buildTemplateTree(VIEW);
        expect(tree.paths.get(3)).toEqual(['Orthopaedics', 'Hips']);
        expect(tree.paths.get(4)).toEqual([]);
        expect(tree.paths.get(6)).toEqual([]);
    });

    test('a repeated folder id, even one naming itself, builds and lists once', () => {
        const view: BarView = {
            templates: [{ id: 1, name: 'A', folder_id: 1 }],
            folders: [
                { id: 1, name: 'First', parent_id: null },
                { id: 1, name: 'Again', parent_id: 1 },
            ],
            note_template_id: null,
        };
        expect(show(listing(view).entries)).toEqual(['Plain dictation', '[First 1]', '  A']);
    });

    test('a view without folders lists its templates at the top', () => {
        const view: BarView = { templates: [{ id: 8, name: 'Only', folder_id: 3 }], note_template_id: null };
        expect(show(listing(view).entries)).toEqual(['Plain dictation', 'Only']);
    });
});

describe('pillLabel', () => {
    test.each([
        [1, 'SOAP note', 'SOAP note'],
        [3, 'Hip review', 'Orthopaedics / Hips / Hip review'],
        [6, 'In a cycle', 'In a cycle'],
        [null, 'Plain dictation', 'Note template'],
        [404, 'Plain dictation', 'Note template'],
    ])('template %j shows %j with the tooltip %j', (id, label, tooltip) => {
        const view = { ...VIEW, note_template_id: id };
        const shown = pillLabel(view, buildTemplateTree(view));
        expect(shown).toEqual({ label, tooltip });
        expect(shown.tooltip).not.toContain('undefined');
    });
});

describe('matching', () => {
    test.each([
        ['review', ['Plain dictation', '[Orthopaedics 2]', '  Knee review', '  [Hips 1]', '    Hip review']],
        ['  HIPS ', ['Plain dictation', '[Orthopaedics 1]', '  [Hips 1]', '    Hip review']],
        ['orthopaedics', ['Plain dictation', '[Orthopaedics 2]', '  Knee review', '  [Hips 1]', '    Hip review']],
        ['hips / hip', ['Plain dictation', '[Orthopaedics 1]', '  [Hips 1]', '    Hip review']],
        ['soap', ['Plain dictation', 'SOAP note']],
        ['cycle', ['Plain dictation']],
    ])('%j lists its matches with their folders expanded', (query, rows) => {
        expect(show(listing(VIEW, query, [10, 11]).entries)).toEqual(rows);
    });

    test('a query matching nothing lists plain dictation alone and shows the note', () => {
        const result = listing(VIEW, 'zzz');
        expect(show(result.entries)).toEqual(['Plain dictation']);
        expect(result.empty).toBe(true);
        expect(listing(VIEW, '').empty).toBe(false);
        expect(listing(VIEW, 'soap').empty).toBe(false);
    });

    test('a collapsed folder shows its head and count only, and comes back when the query clears', () => {
        expect(show(listing(VIEW, '', [10]).entries).slice(3, 5)).toEqual(['[Orthopaedics 2 +]', '[Orphan 1]']);
        expect(show(listing(VIEW, 'knee', [10]).entries)).toEqual(['Plain dictation', '[Orthopaedics 1]', '  Knee review']);
    });

    test('the selected item is the current template, or plain dictation for none', () => {
        const selected = (view: BarView) =>
            listing(view).entries.filter((e) => e.kind === 'item' && e.selected).map((e) => e.name);
        expect(selected(VIEW)).toEqual(['SOAP note']);
        expect(selected({ ...VIEW, note_template_id: null })).toEqual(['Plain dictation']);
        expect(selected({ ...VIEW, note_template_id: 404 })).toEqual([]);
    });
});

describe('the active item', () => {
    const items = [null, 1, 4, 2];
    test.each([
        [null, 1, 1],
        [1, -1, null],
        [null, -1, null],
        [2, 1, 2],
        [undefined, 1, null],
        [undefined, -1, 2],
        [99, 1, null],
        [99, -1, 2],
    ] as const)('from %j by %d goes to %j', (from, delta, to) => {
        expect(moveActive(items, from, delta)).toBe(to);
    });

    test('a listing keeps the active item while it is listed, else plain dictation', () => {
        const found = listedItems(listing(VIEW, 'knee'));
        expect(found).toEqual([null, 2]);
        expect(keepActive(found, 2)).toBe(2);
        expect(keepActive(found, 1)).toBe(null);
        // The current template inside a collapsed folder is not listed on opening.
        expect(keepActive(listedItems(listing(VIEW, '', [10])), 3)).toBe(null);
    });
});
