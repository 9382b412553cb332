// The note-template picker's decisions: the folder tree, matching, the listed entries and moving the
// active item. The page renders what these return.

export interface Template {
    id: number;
    name: string;
    folder_id?: number | null;
}

export interface TemplateFolder {
    id: number;
    name: string;
    parent_id?: number | null;
}

export interface BarView {
    templates: Template[];
    folders?: TemplateFolder[];
    note_template_id: number | null;
    template_applies?: boolean;
}

export interface FolderNode {
    folder: TemplateFolder;
    path: string[];
    templates: Template[];
    children: FolderNode[];
}

export interface TemplateTree {
    templates: Template[];
    folders: FolderNode[];
    // Every template's folder path; empty at the top level and for a folder that the top level never
    // reaches (one in a cycle).
    paths: Map<number, string[]>;
}

export const PLAIN_DICTATION = 'Plain dictation';
export const PILL_TOOLTIP = 'Note template';
export const PATH_SEPARATOR = ' / ';

export function buildTemplateTree(view: BarView): TemplateTree {
    const nodes = new Map<number, FolderNode>();
    const order: FolderNode[] = [];
    for (const folder of view.folders ?? []) {
        // A repeated id would attach one node twice, perhaps below itself: the first one stands.
        if (!nodes.has(folder.id)) {
            const node: FolderNode = { folder, path: [], templates: [], children: [] };
            nodes.set(folder.id, node);
            order.push(node);
        }
    }
    const top: FolderNode[] = [];
    for (const node of order) {
        const parent = node.folder.parent_id == null ? undefined : nodes.get(node.folder.parent_id);
        (parent ? parent.children : top).push(node);
    }
    // Only what the top level reaches gets a path; each reachable node has one parent, so this is a tree
    // walk and ends, whatever cycles the other folders form.
    const reached = new Set<FolderNode>();
    const givePaths = (list: FolderNode[], above: string[]) => {
        for (const node of list) {
            reached.add(node);
            node.path = [...above, node.folder.name];
            givePaths(node.children, node.path);
        }
    };
    givePaths(top, []);

    const tree: TemplateTree = { templates: [], folders: [], paths: new Map() };
    for (const template of view.templates) {
        const node = template.folder_id == null ? undefined : nodes.get(template.folder_id);
        if (node) {
            node.templates.push(template);
        } else {
            tree.templates.push(template);
        }
        tree.paths.set(template.id, node && reached.has(node) ? node.path : []);
    }
    const prune = (list: FolderNode[]): FolderNode[] =>
        list.filter((node) => {
            node.children = prune(node.children);
            return node.templates.length > 0 || node.children.length > 0;
        });
    tree.folders = prune(top);
    return tree;
}

export function currentTemplate(view: BarView): Template | undefined {
    if (view.note_template_id == null) {
        return undefined;
    }
    return view.templates.find((t) => t.id === view.note_template_id);
}

export function pillLabel(view: BarView, tree: TemplateTree): { label: string; tooltip: string } {
    const current = currentTemplate(view);
    if (!current) {
        return { label: PLAIN_DICTATION, tooltip: PILL_TOOLTIP };
    }
    const path = tree.paths.get(current.id) ?? [];
    return { label: current.name, tooltip: [...path, current.name].join(PATH_SEPARATOR) };
}

export function normaliseQuery(text: string): string {
    return text.trim().toLowerCase();
}

export function matches(tree: TemplateTree, template: Template, query: string): boolean {
    if (query === '') {
        return true;
    }
    const path = tree.paths.get(template.id) ?? [];
    return [...path, template.name].join(PATH_SEPARATOR).toLowerCase().includes(query);
}

// One row of the list. Items carry a template id, or null for "Plain dictation".
export type Entry =
    | { kind: 'item'; id: number | null; name: string; depth: number; selected: boolean }
    | { kind: 'folder'; id: number; name: string; depth: number; count: number; expanded: boolean };

export interface Listing {
    entries: Entry[];
    empty: boolean;
}

function countAll(node: FolderNode): number {
    return node.children.reduce((sum, child) => sum + countAll(child), node.templates.length);
}

function countMatching(tree: TemplateTree, node: FolderNode, query: string): number {
    return node.children.reduce(
        (sum, child) => sum + countMatching(tree, child, query),
        node.templates.filter((t) => matches(tree, t, query)).length,
    );
}

// The rows for a query (already normalised) and the collapsed folders.
export function listEntries(
    tree: TemplateTree,
    view: BarView,
    query: string,
    collapsed: ReadonlySet<number>,
): Listing {
    const entries: Entry[] = [];
    let items = 0;
    const addItem = (template: Template, depth: number) => {
        entries.push({
            kind: 'item',
            id: template.id,
            name: template.name,
            depth,
            selected: template.id === view.note_template_id,
        });
        items += 1;
    };
    entries.push({
        kind: 'item',
        id: null,
        name: PLAIN_DICTATION,
        depth: 0,
        selected: view.note_template_id == null,
    });
    for (const template of tree.templates) {
        if (matches(tree, template, query)) {
            addItem(template, 0);
        }
    }
    const addFolder = (node: FolderNode, depth: number) => {
        const count = countMatching(tree, node, query);
        if (count === 0) {
            return;
        }
        const expanded = query !== '' || !collapsed.has(node.folder.id);
        entries.push({
            kind: 'folder',
            id: node.folder.id,
            name: node.folder.name,
            depth,
            count: query === '' ? countAll(node) : count,
            expanded,
        });
        if (!expanded) {
            return;
        }
        for (const template of node.templates) {
            if (matches(tree, template, query)) {
                addItem(template, depth + 1);
            }
        }
        for (const child of node.children) {
            addFolder(child, depth + 1);
        }
    };
    for (const node of tree.folders) {
        addFolder(node, 0);
    }
    return { entries, empty: query !== '' && items === 0 };
}

// The ids of the listed items, in order ("Plain dictation" is null).
export function listedItems(listing: Listing): Array<number | null> {
    return listing.entries.flatMap((e) => (e.kind === 'item' ? [e.id] : []));
}

// The active item after a move of +1 or -1: stops at the ends; from an item not listed, down goes to
// the first item and up to the last. `undefined` is no active item.
export function moveActive(
    items: ReadonlyArray<number | null>,
    active: number | null | undefined,
    delta: 1 | -1,
): number | null | undefined {
    if (items.length === 0) {
        return active;
    }
    const at = active === undefined ? -1 : items.indexOf(active);
    if (at < 0) {
        return delta > 0 ? items[0] : items[items.length - 1];
    }
    return items[Math.min(items.length - 1, Math.max(0, at + delta))];
}

// The active item kept by a new listing: itself when still listed, else the first item.
export function keepActive(
    items: ReadonlyArray<number | null>,
    active: number | null | undefined,
): number | null | undefined {
    if (active !== undefined && items.includes(active)) {
        return active;
    }
    return items.length > 0 ? items[0] : undefined;
}
