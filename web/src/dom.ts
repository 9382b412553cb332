// The element lookups the main page and the bar page share. A page finds each element by its id; a
// missing one is a fault of the page's markup, so it fails loudly at the lookup.

export function element<T extends HTMLElement = HTMLElement>(id: string): T {
    const found = document.getElementById(id);
    if (!found) {
        throw new Error(`the page has no #${id}`);
    }
    return found as T;
}

export function show(el: HTMLElement, visible: boolean): void {
    el.hidden = !visible;
}
