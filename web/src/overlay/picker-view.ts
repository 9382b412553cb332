// The template pill and its menu on the bar page. Names and folders come from the account, so they are
// only ever set as text.
import {
    type BarView,
    type Entry,
    type Listing,
    type TemplateTree,
    buildTemplateTree,
    keepActive,
    listEntries,
    listedItems,
    moveActive,
    normaliseQuery,
    pillLabel,
} from './picker';

export interface PickerElements {
    bar: HTMLElement;
    timer: HTMLElement;
    picker: HTMLElement;
    button: HTMLButtonElement;
    label: HTMLElement;
    menu: HTMLElement;
    search: HTMLInputElement;
    list: HTMLElement;
    empty: HTMLElement;
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

const SVG = 'http://www.w3.org/2000/svg';
const REFOCUS_MS = 80;
const MENU_GAP_PX = 8;

function chevron(className: string): SVGSVGElement {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', className);
    svg.setAttribute('viewBox', '0 0 10 6');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', 'M1 1l4 4 4-4');
    svg.append(path);
    return svg;
}

export class TemplatePicker {
    private view: BarView = { templates: [], note_template_id: null };
    private tree: TemplateTree = buildTemplateTree(this.view);
    // Kept for the life of the page: across closings, dictations and new views.
    private readonly collapsed = new Set<number>();
    private active: number | null | undefined = undefined;
    private listing: Listing = { entries: [], empty: false };

    constructor(
        private readonly els: PickerElements,
        private readonly invoke: Invoke,
    ) {
        els.button.addEventListener('click', () => {
            if (this.isOpen()) {
                this.closePicker();
            } else {
                void this.openPicker();
            }
        });
        els.search.addEventListener('input', () => this.renderPicker());
        els.search.addEventListener('keydown', (e) => this.onKey(e));
        // A press on the list keeps the focus in the search field, so the keys go on working.
        els.list.addEventListener('mousedown', (e) => e.preventDefault());
        document.addEventListener('mousedown', (e) => {
            // A press the framework's drag handling took (it prevents the default, and its listener comes
            // first) moves the window and leaves the menu open.
            if (e.defaultPrevented) {
                return;
            }
            const target = e.target instanceof Node ? e.target : null;
            if (this.isOpen() && !(target && (els.menu.contains(target) || els.button.contains(target)))) {
                this.closePicker();
            }
        });
    }

    isOpen(): boolean {
        return !this.els.menu.hidden;
    }

    async loadBar(): Promise<void> {
        let view: BarView;
        try {
            view = await this.invoke<BarView>('bar');
        } catch {
            return; // the previous view stays
        }
        this.applyBar(view);
    }

    applyBar(view: BarView): void {
        this.view = { ...view, templates: Array.isArray(view?.templates) ? view.templates : [] };
        this.tree = buildTemplateTree(this.view);
        this.relabel();
        if (this.isOpen()) {
            this.renderPicker();
        }
        if (typeof view?.template_applies === 'boolean') {
            this.els.picker.hidden = !view.template_applies;
            this.els.timer.hidden = !view.template_applies;
        }
    }

    private relabel(): void {
        const { label, tooltip } = pillLabel(this.view, this.tree);
        this.els.label.textContent = label;
        this.els.button.title = tooltip;
    }

    renderPicker(): void {
        const query = normaliseQuery(this.els.search.value);
        this.listing = listEntries(this.tree, this.view, query, this.collapsed);
        this.els.list.replaceChildren(...this.listing.entries.map((entry) => this.row(entry)));
        this.els.empty.hidden = !this.listing.empty;
        this.setActive(keepActive(listedItems(this.listing), this.active));
    }

    private row(entry: Entry): HTMLLIElement {
        const li = document.createElement('li');
        if (entry.kind === 'item') {
            li.className = 'item';
            li.setAttribute('role', 'option');
            li.style.setProperty('--depth', String(entry.depth));
            li.dataset.id = entry.id === null ? '' : String(entry.id);
            li.setAttribute('aria-selected', String(entry.selected));
            const name = document.createElement('span');
            name.className = 'item-name';
            name.textContent = entry.name;
            li.append(name);
            li.addEventListener('mousemove', () => {
                if (this.active !== entry.id) {
                    this.setActive(entry.id);
                }
            });
            li.addEventListener('click', () => this.chooseTemplate(entry.id));
            return li;
        }
        li.className = 'folder';
        li.setAttribute('role', 'presentation');
        const head = document.createElement('button');
        head.className = 'folder-head';
        head.type = 'button';
        head.style.setProperty('--depth', String(entry.depth));
        head.setAttribute('aria-expanded', String(entry.expanded));
        const name = document.createElement('span');
        name.className = 'folder-name';
        name.textContent = entry.name;
        const count = document.createElement('span');
        count.className = 'folder-count';
        count.textContent = String(entry.count);
        head.append(chevron('folder-chevron'), name, count);
        head.addEventListener('click', () => {
            if (!this.collapsed.delete(entry.id)) {
                this.collapsed.add(entry.id);
            }
            this.renderPicker();
        });
        li.append(head);
        return li;
    }

    private setActive(id: number | null | undefined): void {
        this.active = id;
        const key = id === undefined ? undefined : id === null ? '' : String(id);
        for (const item of this.els.list.querySelectorAll<HTMLElement>('li.item')) {
            if (key !== undefined && item.dataset.id === key) {
                item.dataset.active = 'true';
                item.scrollIntoView({ block: 'nearest' });
            } else {
                delete item.dataset.active;
            }
        }
    }

    private position(): void {
        const pill = this.els.button.getBoundingClientRect();
        const bar = this.els.bar.getBoundingClientRect();
        this.els.menu.style.right = `${Math.max(0, window.innerWidth - pill.right)}px`;
        this.els.menu.style.bottom = `${window.innerHeight - bar.top + MENU_GAP_PX}px`;
    }

    async openPicker(): Promise<void> {
        if (this.isOpen()) {
            return;
        }
        this.els.search.value = '';
        this.els.menu.hidden = false;
        this.els.button.setAttribute('aria-expanded', 'true');
        this.active = this.view.note_template_id ?? null;
        this.renderPicker();
        this.position();
        try {
            await this.invoke('set_picker_open', { open: true });
        } catch {
            return; // the menu stays open, without the focus
        }
        this.focusSearch();
        setTimeout(() => this.focusSearch(), REFOCUS_MS);
    }

    private focusSearch(): void {
        if (this.isOpen()) {
            this.els.search.focus();
        }
    }

    closePicker(): void {
        if (!this.isOpen()) {
            return;
        }
        this.els.menu.hidden = true;
        this.els.button.setAttribute('aria-expanded', 'false');
        this.els.search.blur();
        this.invoke('set_picker_open', { open: false }).catch(() => {});
    }

    chooseTemplate(id: number | null): void {
        this.view = { ...this.view, note_template_id: id };
        this.relabel();
        this.invoke('set_template', { noteTemplateId: id }).catch(() => {});
        this.closePicker();
    }

    private onKey(e: KeyboardEvent): void {
        const items = listedItems(this.listing);
        switch (e.key) {
            case 'ArrowDown':
            case 'ArrowUp':
                e.preventDefault();
                this.setActive(moveActive(items, this.active, e.key === 'ArrowDown' ? 1 : -1));
                break;
            case 'Enter':
                e.preventDefault();
                if (this.active !== undefined) {
                    this.chooseTemplate(this.active);
                }
                break;
            case 'Escape':
                e.preventDefault();
                this.closePicker();
                break;
        }
    }
}
