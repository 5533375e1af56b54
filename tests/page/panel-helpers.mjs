// Opening the real page on the substitute backend, with its UI state and user presets seeded,
// the messages it sends recorded and its log lines collected.
import { invokes, takeSent } from "./harness.mjs";

// Runs before the page's scripts: wraps the backend's emitEvent as soon as the substitute
// installs it, recording what the page sends in window.sent. Entries of window.QUILL_INIT
// are added to the initialisation data, as the editor would give them.
export const spyOnBackend = `(() => {
    let juce;
    window.sent = [];
    Object.defineProperty (window, "__JUCE__", {
        configurable: true,
        get: () => juce,
        set: (value) =>
        {
            juce = value;
            if (value && value.initialisationData && window.QUILL_INIT)
                Object.assign (value.initialisationData, window.QUILL_INIT);
            const backend = value && value.backend;
            if (backend && ! backend.spied)
            {
                const emit = backend.emitEvent.bind (backend);
                backend.emitEvent = (id, payload) =>
                {
                    window.sent.push ({ id, payload: JSON.parse (JSON.stringify (payload ?? null)) });
                    emit (id, payload);
                };
                backend.spied = true;
            }
        },
    });
})();`;

// Runs before the page's scripts. Seeds local storage once per page (not again on reload),
// then spies on the backend.
function initScript (seed, init)
{
    return `window.QUILL_INIT = ${JSON.stringify (init ?? null)};
    (() => {
        const seed = ${JSON.stringify (seed)};
        if (! sessionStorage.getItem ("seeded"))
        {
            sessionStorage.setItem ("seeded", "1");
            const put = (key, text) => (text === undefined ? localStorage.removeItem (key) : localStorage.setItem (key, text));
            put ("quill-ui-" + location.pathname, seed.ui);
            put ("quill-user-presets-" + location.pathname, seed.user === undefined ? undefined : JSON.stringify (seed.user));
        }
    })();
    ${spyOnBackend}`;
}

export const isLoaded = () => document.body && document.body.classList.contains ("loaded");

// ui: an object (stored as JSON) or a text; user: a list of stored user presets; init: entries
// for the initialisation data (as the editor's "quillEditor"). Pages share one browser context
// per test file (the seed replaces what earlier pages stored); a page that fakes its clock, or
// runs under another user agent, needs a context of its own.
export async function openPanel (env, { ui, user, init, width = 1551, height = 1226, path = "/", route, wait = true,
                                        ownContext = false, userAgent } = {})
{
    let context;

    if (ownContext || userAgent)
    {
        ownContext = true;
        context = await env.browser.newContext ({ viewport: { width, height }, ...(userAgent ? { userAgent } : {}) });
    }
    else
    {
        env.panelContext = env.panelContext || await env.browser.newContext ({ viewport: { width, height } });
        context = env.panelContext;
    }

    const page = await context.newPage();

    if (! ownContext)
        await page.setViewportSize ({ width, height });

    page.errors = [];
    page.logs = [];
    page.on ("pageerror", (e) => page.errors.push (e.message));
    page.on ("console", (m) =>
    {
        const text = m.text();

        if (text.startsWith ("[quillLog] "))
            page.logs.push (text.slice ("[quillLog] ".length));
    });

    const seed = { ui: ui === undefined || typeof ui === "string" ? ui : JSON.stringify (ui), user };
    await page.addInitScript (initScript (seed, init));

    if (route)
        await route (page);

    await page.goto (env.url + path);

    if (wait)
        await page.waitForFunction (isLoaded, null, { timeout: 20000 });

    page.closeAll = () => (ownContext ? context.close() : page.close());
    return page;
}

// Fakes the page's timers and animation frames and stops time; page.clock.runFor moves it.
export async function freezeClock (page)
{
    // Time still flows between the two calls; jump far enough ahead to land in the future.
    await page.clock.install();
    await page.clock.pauseAt (await page.evaluate (() => Date.now() + 5000));
}

// Drag brackets of a slider relay that carry a value change, and value changes outside any bracket.
export function gestureSteps (sent, id)
{
    const relay = "__juce__slider" + id;
    let depth = 0;
    let changed = false;
    const out = { steps: 0, outside: 0, unbalanced: false };

    for (const m of sent.filter ((x) => x.id === relay && x.payload))
    {
        const type = m.payload.eventType;

        if (type === "sliderDragStarted")
        {
            depth += 1;
            changed = false;
        }
        else if (type === "sliderDragEnded")
        {
            depth -= 1;
            out.unbalanced ||= depth < 0;

            if (depth === 0 && changed)
                out.steps += 1;
        }
        else if (type === "valueChanged")
        {
            if (depth > 0)
                changed = true;
            else
                out.outside += 1;
        }
    }

    out.unbalanced ||= depth !== 0;
    return out;
}

// Runs fn (page, q) in the page with q the page's own runtime module (the same instance main.js uses).
export function inPage (page, fn, arg)
{
    return page.evaluate (async ({ body, arg }) =>
    {
        const q = await import ("/quill/quill.js");
        return (0, eval) ("(" + body + ")") (q, arg);
    }, { body: fn.toString(), arg });
}

export const valueOf = (page, id) => inPage (page, (q, id) => q.param (id).value(), id);
export const setValue = (page, id, v) => inPage (page, (q, [id, v]) => q.param (id).set (v), [id, v]);

// Waits until the page's handle of id holds v (within tol for numbers).
export function waitValue (page, id, v, tol = 1e-6)
{
    return page.waitForFunction (async ([id, v, tol]) =>
    {
        const q = await import ("/quill/quill.js");
        const now = q.param (id).value();
        return typeof v === "number" ? Math.abs (now - v) <= tol : now === v;
    }, [id, v, tol]);
}

export { takeSent };
export const invoked = (sent, name) => invokes (sent, name).map ((m) => m.payload.params);

// The substitute answers from zero-delay timers; this waits until every answer so far is in.
export const settle = (page) => page.evaluate (() => new Promise ((done) => setTimeout (() => setTimeout (done, 0), 0)));

// The messages a relay got of one event type.
export function relayEvents (sent, relay, type)
{
    return sent.filter ((m) => m.id === relay && m.payload && m.payload.eventType === type);
}

export async function storedUi (page)
{
    const text = await page.evaluate (() => localStorage.getItem ("quill-ui-" + location.pathname));
    return text ? JSON.parse (text) : null;
}
