// The page's keys: one letter for each action of the header, read while
// the focus is not in a text field. Arrows, Page Up and Down, Home and End
// scroll the listing when it has the focus; Tab reaches its links. The
// comparison's keys do nothing while no comparison is open.
export const KEYS = {
    o: 'open',
    g: 'goTo',
    n: 'nextLabel',
    p: 'previousLabel',
    v: 'switchListing',
    d: 'download',
    c: 'compare',
    s: 'single',
    ']': 'nextChange',
    '[': 'previousChange',
};

// Calls actions[name] for each key pressed; Escape in the index field
// hands the focus back to `home`.
export function bindKeys(actions, home) {
    document.addEventListener('keydown', (event) => {
        if (event.ctrlKey || event.metaKey || event.altKey) {
            return;
        }
        if (event.target instanceof HTMLInputElement && event.target.type !== 'file') {
            if (event.key === 'Escape') {
                home.focus();
            }
            return;
        }
        const name = KEYS[event.key];
        if (name !== undefined) {
            event.preventDefault();
            actions[name]();
        }
    });
}
