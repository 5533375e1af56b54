// The top rail on the real page and the substitute backend: the preset list and the display,
// loading, the edited lamp, saving and deleting, A/B and copy, the window size, stepping,
// undo and redo, and how the popovers open and close.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { PROJECT_VERSION } from "./stage.mjs";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { frames, openEnvironment } from "./harness.mjs";
import { freezeClock, inPage, invoked, openPanel, setValue, settle, storedUi, takeSent, valueOf, waitValue } from "./panel-helpers.mjs";

const here = dirname (fileURLToPath (import.meta.url));
const FACTORY = JSON.parse (readFileSync (join (here, "../../ui/presets.json"), "utf8")).presets;

let env;
before (async () => { env = await openEnvironment(); });
after (async () => { await env?.close(); });

const MINE = { name: "Mine", category: "User", values: { low: 6, drive: 0.5 } };

const display = (page) => page.evaluate (() =>
{
    const q = (sel) => document.querySelector (sel);
    return {
        cat: q(".display .cat").textContent,
        title: q(".display .title").textContent,
        edited: q(".display .lamp").classList.contains ("on"),
        name: q(".display .name").getAttribute ("aria-label"),
    };
});

const waitTitle = (page, title) => page.waitForFunction ((t) => document.querySelector (".display .title").textContent === t, title);
const railButton = (page, label) => page.locator (`.tb-btn[aria-label="${label}"]`);
const openList = async (page) => { await page.locator (".display .name").click(); await page.waitForSelector (".pop.preset-list.open"); };
const openMenu = async (page) => { await railButton (page, "Menu").click(); await page.waitForSelector (".pop.menu.open"); };
const menuItems = (page) => page.evaluate (() => [...document.querySelectorAll (".pop.menu .item")].map ((b) => b.textContent));
const processorPreset = (page) => inPage (page, async (q) => (await q.native.presets()).current);

describe ("preset list", () =>
{
    it ("lists Default on top, the six categories in columns of four, and the empty user note", async () =>
    {
        const page = await openPanel (env);
        await openList (page);
        const layout = await page.evaluate (() =>
        {
            const list = document.querySelector (".pop.preset-list");
            const names = (el) => [...el.querySelectorAll (".item")].map ((b) => b.textContent);
            return {
                top: names (list.querySelector (".row-top")),
                columns: [...list.querySelectorAll (".grid > .col")].map ((c) => [c.querySelector ("h4").textContent, ...names (c)]),
                userHeading: list.querySelector (".user h4").textContent,
                userNote: list.querySelector (".user-items .empty")?.textContent,
                selected: [...list.querySelectorAll ('[aria-selected="true"]')].map ((b) => b.textContent),
                on: [...list.querySelectorAll (".item.on")].map ((b) => b.textContent),
            };
        });

        const categories = ["Drums", "Bass", "Vocals", "Guitar & Keys", "Mix Bus", "Colour"];
        assert.deepEqual (layout.top, ["Default"]);
        assert.deepEqual (layout.columns, categories.map ((c) => [c, ...FACTORY.filter ((p) => p.category === c).map ((p) => p.name)]));
        assert.ok (layout.columns.every ((c) => c.length === 5), "four presets a category");
        assert.equal (layout.userHeading, "Your presets");
        assert.equal (layout.userNote, "Nothing saved yet. Press Save to keep a sound.");
        assert.deepEqual (layout.selected, ["Default"]);
        assert.deepEqual (layout.on, ["Default"]);
        await page.closeAll();
    });

    it ("choosing a preset loads it in the processor as one undo step, closes the list and shows it", async () =>
    {
        const page = await openPanel (env);
        await openList (page);
        await page.locator (".pop.preset-list .item", { hasText: "Coconut Kick" }).click();
        await waitTitle (page, "Coconut Kick");

        assert.equal (await page.locator (".pop.preset-list").isHidden(), true);
        assert.deepEqual (await display (page), { cat: "Drums", title: "Coconut Kick", edited: false, name: "Preset: Coconut Kick" });
        assert.deepEqual (await processorPreset (page), { kind: "factory", name: "Coconut Kick" });
        await waitValue (page, "low", 5);
        assert.equal (await valueOf (page, "mode"), 1, "Tube");

        await openList (page);
        assert.deepEqual (await page.evaluate (() => [...document.querySelectorAll ('.preset-list [aria-selected="true"]')].map ((b) => b.textContent)), ["Coconut Kick"]);
        await page.keyboard.press ("Escape");

        await page.keyboard.press ("Control+z");
        await waitValue (page, "low", 0);
        assert.equal (await valueOf (page, "mode"), 0, "one undo takes back the whole preset");
        await page.closeAll();
    });

    it ("the edited lamp lights when a knob leaves the preset's value, never for bypass", async () =>
    {
        const page = await openPanel (env);
        await setValue (page, "bypass", true);
        await settle (page);
        await frames (page);
        assert.equal ((await display (page)).edited, false, "bypass is kept");

        await page.locator ('.knob[data-param="drive"]').focus();
        await page.keyboard.press ("ArrowUp");
        await page.waitForFunction (() => document.querySelector (".display .lamp").classList.contains ("on"));
        assert.equal ((await display (page)).name, "Preset: Default (edited)");
        await page.closeAll();
    });
});

describe ("start", () =>
{
    it ("the display shows the editor's current preset before the list arrives, and the page tells the editor once it is whole", async () =>
    {
        let release;
        const held = new Promise ((done) => { release = done; });
        const page = await openPanel (env, {
            init: { quillEditor: [{ width: 1551, height: 1226, defaultWidth: 864, preset: { kind: "factory", name: "Coconut Kick" }, presetSerial: 0 }] },
            wait: false,
            route: (p) => p.route ("**/presets.json", async (r) => { await held; await r.continue(); }),
        });

        await page.waitForFunction (() => document.querySelector (".display .title")?.textContent === "Coconut Kick");
        assert.equal (await page.evaluate (() => document.body.classList.contains ("loaded")), false);
        assert.equal (await page.evaluate (() => getComputedStyle (document.body).opacity), "0", "hidden while it builds");
        release();
        await page.waitForFunction (() => document.body.classList.contains ("loaded"));

        // Told once the finished face has been drawn, once.
        const readySent = () => page.evaluate (() => window.sent.filter ((m) => m.id === "quillReady").length);
        await page.waitForFunction (() => window.sent.some ((m) => m.id === "quillReady"));
        await page.evaluate (() => new Promise ((done) => requestAnimationFrame (() => requestAnimationFrame (done))));
        assert.equal (await readySent(), 1);
        assert.equal (await page.evaluate (() => getComputedStyle (document.body).transitionDuration), "0s", "no fade in front of the first frame");
        await page.closeAll();
    });

    it ("under an editor's cover the page draws as it builds, before it is whole", async () =>
    {
        let release;
        const held = new Promise ((done) => { release = done; });
        const page = await openPanel (env, {
            init: { quillEditor: [{ width: 1551, height: 1226, defaultWidth: 864, preset: { kind: "factory", name: "Coconut Kick" },
                                    presetSerial: 0, coveredUntilReady: true }] },
            wait: false,
            route: (p) => p.route ("**/presets.json", async (r) => { await held; await r.continue(); }),
        });

        await page.waitForFunction (() => document.querySelector (".display .title")?.textContent === "Coconut Kick");
        assert.equal (await page.evaluate (() => document.body.classList.contains ("loaded")), false);
        assert.equal (await page.evaluate (() => getComputedStyle (document.body).opacity), "1");
        release();
        await page.waitForFunction (() => window.sent.some ((m) => m.id === "quillReady"));
        await page.closeAll();
    });
});

describe ("saving and deleting", () =>
{
    it ("a name with / and * saves without them, becomes current and can be deleted from the menu", async () =>
    {
        const page = await openPanel (env);
        await railButton (page, "Save preset").click();

        const field = await page.evaluate (() =>
        {
            const f = document.querySelector (".save-name");
            return { saving: document.querySelector (".display").classList.contains ("saving"), focused: document.activeElement === f, value: f.value };
        });
        assert.deepEqual (field, { saving: true, focused: true, value: "" }, "empty for a factory preset");

        await page.keyboard.type ("Warm/Bass*Line");
        await takeSent (page);
        await page.keyboard.press ("Enter");
        await waitTitle (page, "WarmBassLine");

        assert.deepEqual (invoked (await takeSent (page), "savePreset"), [["Warm/Bass*Line"]]);
        assert.deepEqual (await display (page), { cat: "User", title: "WarmBassLine", edited: false, name: "Preset: WarmBassLine" });
        assert.equal (await page.evaluate (() => document.querySelector (".display").classList.contains ("saving")), false);
        assert.equal (await railButton (page, "Save preset").evaluate ((b) => b.classList.contains ("flash")), true, "Save flashes");

        await openList (page);
        assert.deepEqual (await page.evaluate (() => [...document.querySelectorAll (".user-items .item")].map ((b) => [b.textContent, b.classList.contains ("on")])),
                          [["WarmBassLine", true]]);

        await openMenu (page);
        assert.ok ((await menuItems (page)).includes ("Delete \u201cWarmBassLine\u201d"));

        await railButton (page, "Save preset").click();
        assert.equal (await page.locator (".save-name").inputValue(), "WarmBassLine", "saving again starts from the user preset's name");
        await page.keyboard.press ("Escape");

        await openMenu (page);
        await page.locator (".pop.menu .item.danger").click();
        await waitTitle (page, "Default");
        assert.equal (await page.locator (".pop.menu").isHidden(), true);
        assert.deepEqual (await processorPreset (page), { kind: "factory", name: "Default" });
        await openMenu (page);
        assert.deepEqual (await menuItems (page), ["75%", "100%", "125%", "150%", "Reset to Default", "Show presets folder"]);
        assert.deepEqual (page.errors, []);
        await page.closeAll();
    });

    it ("Delete is offered only while the current preset is a user preset", async () =>
    {
        const page = await openPanel (env, { user: [MINE] });
        await openMenu (page);
        assert.ok (! (await menuItems (page)).some ((t) => t.startsWith ("Delete")), "not for a factory preset");

        await openList (page);
        assert.deepEqual (await page.evaluate (() => [...document.querySelectorAll (".user-items .item")].map ((b) => b.textContent)), ["Mine"]);
        assert.equal (await page.locator (".user-items .empty").count(), 0);
        await page.locator (".user-items .item").click();
        await waitTitle (page, "Mine");
        assert.equal ((await display (page)).cat, "User");

        await openMenu (page);
        assert.ok ((await menuItems (page)).includes ("Delete \u201cMine\u201d"));
        await page.closeAll();
    });

    const fieldCases = [
        { name: "Enter on a field of spaces leaves it open and saves nothing", type: "   ", key: "Enter", open: true },
        { name: "Escape closes it and saves nothing", type: "Half", key: "Escape", open: false },
        { name: "Ctrl+Z edits the text and calls no undo", type: "Half", key: "Control+z", open: true },
        { name: "a press elsewhere closes it and saves nothing", type: "Half", key: "press", open: false },
    ];

    it ("the name field takes at most 64 characters and keeps its keys to itself", async () =>
    {
        const page = await openPanel (env);
        await railButton (page, "Save preset").click();
        await page.keyboard.type ("x".repeat (70));
        assert.equal ((await page.locator (".save-name").inputValue()).length, 64);
        await page.keyboard.press ("Escape");

        for (const c of fieldCases)
        {
            await railButton (page, "Save preset").click();
            await page.keyboard.type (c.type);
            await takeSent (page);

            if (c.key === "press")
                await page.mouse.click (260, 400);
            else
                await page.keyboard.press (c.key);

            if (c.open)
                await settle (page);
            else
                await page.waitForFunction (() => ! document.querySelector (".display").classList.contains ("saving"));

            const sent = await takeSent (page);
            assert.equal (await page.evaluate (() => document.querySelector (".display").classList.contains ("saving")), c.open, c.name);
            assert.deepEqual ([invoked (sent, "savePreset").length, invoked (sent, "undo").length], [0, 0], c.name);

            if (c.open)
                await page.keyboard.press ("Escape");
        }

        await page.closeAll();
    });
});

describe ("A/B", () =>
{
    const abState = (page) => page.evaluate (() =>
    {
        const ab = document.querySelector ('.tb-btn[aria-label="A/B compare"]');
        return { letter: ab.querySelector (".ab").textContent, b: ab.classList.contains ("b"), copy: document.querySelector (".tb-btn .copy").textContent };
    });

    it ("the first switch copies the sound and sends nothing; later switches send the other slot", async () =>
    {
        const page = await openPanel (env);
        assert.deepEqual (await abState (page), { letter: "A", b: false, copy: "A\u203aB" });

        await takeSent (page);
        await railButton (page, "A/B compare").click();
        await settle (page);
        assert.deepEqual (await abState (page), { letter: "B", b: true, copy: "B\u203aA" });
        assert.equal (invoked (await takeSent (page), "applyValues").length, 0);

        await setValue (page, "drive", 0.8);
        await settle (page);
        await takeSent (page);
        await railButton (page, "A/B compare").click();
        await waitValue (page, "drive", 0.25);
        const toA = invoked (await takeSent (page), "applyValues");
        assert.equal (toA.length, 1);
        assert.equal (toA[0][0].drive, 0.25);
        assert.deepEqual (await abState (page), { letter: "A", b: false, copy: "A\u203aB" });

        await railButton (page, "A/B compare").click();
        await waitValue (page, "drive", 0.8);
        assert.equal (invoked (await takeSent (page), "applyValues")[0][0].drive, 0.8);

        // Written 300 ms after the last change: wait for the final state, not an earlier one.
        await page.waitForFunction (() =>
        {
            const ab = JSON.parse (localStorage.getItem ("quill-ui-/") || "{}").ab;
            return ab && ab.side === "B" && ab.B && ab.B.drive === 0.8;
        });
        assert.equal ((await storedUi (page)).ab.A.drive, 0.25, "both slots are stored with the UI state");
        await page.closeAll();
    });

    it ("Copy on side A overwrites B, and the next switch recalls exactly that copy", async () =>
    {
        const page = await openPanel (env, { ui: { ab: { side: "A", A: null, B: { drive: 0.9, low: -3 } } } });
        await setValue (page, "low", 4);
        await settle (page);
        await railButton (page, "Copy to the other slot").click();
        await setValue (page, "low", -7);
        await settle (page);
        await takeSent (page);

        await railButton (page, "A/B compare").click();
        await waitValue (page, "low", 4);
        const sent = invoked (await takeSent (page), "applyValues");
        assert.equal (sent.length, 1);
        assert.equal (sent[0][0].low, 4);
        assert.equal (sent[0][0].drive, 0.25, "the copy, not the stored slot");
        await page.closeAll();
    });
});

describe ("window size", () =>
{
    const onChips = (page) => page.evaluate (() => [...document.querySelectorAll (".chip.on")].map ((b) => b.textContent));

    // The substitute cannot resize its window: the test does what the editor would.
    const chips = [
        { chip: "75%", size: 0.75, width: 648, height: 512 },
        { chip: "100%", size: 1, width: 864, height: 683 },
        { chip: "125%", size: 1.25, width: 1080, height: 854 },
        { chip: "150%", size: 1.5, width: 1296, height: 1024 },
    ];

    it ("each chip asks for its window width, is stored at once, keeps the menu open and lights once the window has that size", async () =>
    {
        const page = await openPanel (env, { width: 864, height: 683 });
        await openMenu (page);
        assert.deepEqual (await onChips (page), ["100%"]);

        for (const c of [...chips].reverse())
        {
            await takeSent (page);
            await page.locator (".chip", { hasText: c.chip }).click();
            await settle (page);
            assert.deepEqual (invoked (await takeSent (page), "setWindowWidth"), [[c.width]], c.chip);
            assert.equal ((await storedUi (page)).size, c.size, c.chip);
            assert.equal (await page.locator (".pop.menu").isVisible(), true, c.chip + ": the menu stays open");

            await page.setViewportSize ({ width: c.width, height: c.height });
            await page.waitForFunction ((t) => [...document.querySelectorAll (".chip.on")].map ((b) => b.textContent).join() === t, c.chip);
        }

        await page.closeAll();
    });

    const sizes = [
        { width: 648, on: ["75%"] },
        { width: 864, on: ["100%"] },
        { width: 1081, on: ["125%"], why: "within a pixel" },
        { width: 1082, on: [], why: "two pixels off" },
        { width: 900, on: [], why: "a width of the host's own" },
        { width: 1296, on: ["150%"] },
    ];

    it ("the chip of the window's actual width is lit, none for another width, also after the host resizes", async () =>
    {
        const page = await openPanel (env, { ui: { size: 1.25 }, width: 900, height: 711 });
        await openMenu (page);
        assert.deepEqual (await onChips (page), [], "a stored 125% in a 900 wide window lights nothing");

        for (const c of sizes)
        {
            await page.setViewportSize ({ width: c.width, height: Math.round (c.width / 1.265) });
            await page.waitForFunction ((w) => window.innerWidth === w, c.width);
            await frames (page);
            assert.deepEqual (await onChips (page), c.on, `${c.width}: ${c.why || "its chip"}`);
        }

        await page.closeAll();
    });

    const starts = [
        { name: "an editor that names its size opened at it: a stored 125% asks for nothing", size: 1.25, names: true, asks: [] },
        { name: "without one, a stored 125% is asked for once the preset list has arrived", size: 1.25, names: false, asks: [[1080]] },
        { name: "without one, a stored 100% asks for nothing", size: 1, names: false, asks: [] },
    ];

    for (const c of starts)
    {
        it (`at start, ${c.name}`, async () =>
        {
            // The substitute answers "presets" only after it has read presets.json: hold that file.
            let release;
            const held = new Promise ((done) => { release = done; });
            const page = await openPanel (env, {
                ui: { size: c.size },
                init: c.names ? { quillEditor: [{ width: 1080, height: 854, defaultWidth: 864 }] } : undefined,
                wait: false,
                route: (p) => p.route ("**/presets.json", async (r) => { await held; await r.continue(); }),
            });

            await page.waitForFunction (() => window.sent.some ((m) => m.id === "__juce__invoke" && m.payload.name === "presets"));
            await settle (page);
            assert.deepEqual (invoked (await page.evaluate (() => window.sent.slice()), "setWindowWidth"), [], "not before the list");

            release();
            await page.waitForFunction (() => document.body.classList.contains ("loaded"));
            assert.deepEqual (invoked (await page.evaluate (() => window.sent.slice()), "setWindowWidth"), c.asks);
            await page.closeAll();
        });
    }
});

describe ("stepping, undo and redo", () =>
{
    const wheels = [
        { deltas: [20, 20], loads: 1, name: "20 and 20 step once" },
        { deltas: [30, -30], loads: 0, name: "30 then -30 never step" },
        { deltas: [-45], loads: 1, name: "-45 steps back once" },
    ];

    it ("the wheel over the name steps one preset per 40 of travel, carrying the rest", async () =>
    {
        const page = await openPanel (env);
        const box = await page.locator (".display .name").boundingBox();
        await page.mouse.move (box.x + box.width / 2, box.y + box.height / 2);

        for (const w of wheels)
        {
            await takeSent (page);

            for (const d of w.deltas)
                await page.mouse.wheel (0, d);

            await frames (page);
            await settle (page);
            assert.equal (invoked (await takeSent (page), "loadPreset").length, w.loads, w.name);
        }

        await page.closeAll();
    });

    const bursts = [
        { name: "ten notches in one task step ten presets", notches: 10, perFrame: false, delay: 0 },
        { name: "four notches, one a frame, on a slow backend step four presets", notches: 4, perFrame: true, delay: 60 },
        { name: "ten notches, one a frame, on a slow backend step ten presets", notches: 10, perFrame: true, delay: 60 },
        // The list fetched on a new serial answered after the next load, as on a busy machine.
        { name: "six notches, 150 ms apart, with the list answered after later loads, step six presets",
          notches: 6, spacing: 150, delay: 60, listLate: 100 },
    ];

    for (const b of bursts)
    {
        it (`a fast wheel over the name loses no step: ${b.name}`, async () =>
        {
            const page = await openPanel (env);
            const box = await page.locator (".display .name").boundingBox();
            const at = { x: box.x + box.width / 2, y: box.y + box.height / 2, ...b };

            await page.evaluate (({ x, y, notches, perFrame, spacing = 0, delay, listLate = 0 }) => new Promise ((done) =>
            {
                const backend = window.__JUCE__.backend;
                const emit = backend.emitEvent;

                // A late list answer: taken under an id of its own, handed on listLate ms later.
                const held = new Map();
                backend.addEventListener ("__juce__complete", ({ promiseId, result }) =>
                {
                    if (! held.has (promiseId))
                        return;

                    const id = held.get (promiseId);
                    held.delete (promiseId);
                    setTimeout (() => backend.emitByBackend ("__juce__complete", { promiseId: id, result }), listLate);
                });

                backend.emitEvent = (id, payload) =>
                {
                    if (listLate > 0 && payload?.name === "presets")
                    {
                        held.set ("held" + payload.resultId, payload.resultId);
                        payload = { ...payload, resultId: "held" + payload.resultId };
                    }

                    setTimeout (() => emit (id, payload), delay);
                };

                const target = document.elementFromPoint (x, y);
                const notch = () => target.dispatchEvent (new WheelEvent ("wheel", { deltaY: 100, clientX: x, clientY: y, bubbles: true, cancelable: true }));
                let left = notches;
                const after = (then) => spacing > 0 ? setTimeout (then, spacing) : perFrame ? requestAnimationFrame (then) : then();
                const next = () => { notch(); if (--left > 0) after (next); else done(); };
                next();
            }), at);

            await waitTitle (page, FACTORY[b.notches].name);
            await frames (page);
            await settle (page);
            assert.equal (await page.locator (".display .title").textContent(), FACTORY[b.notches].name, "and stays there");
            await page.closeAll();
        });
    }

    it ("the arrows step through the list and wrap at both ends", async () =>
    {
        const page = await openPanel (env, { user: [MINE] });
        await page.locator (".display .arrow.next").click();
        await waitTitle (page, "Coconut Kick");
        await page.locator (".display .arrow.prev").click();
        await waitTitle (page, "Default");
        await page.locator (".display .arrow.prev").click();
        await waitTitle (page, "Mine");
        await page.locator (".display .arrow.next").click();
        await waitTitle (page, "Default");
        await page.closeAll();
    });

    it ("Undo and Redo are enabled only when there is something to undo or redo", async () =>
    {
        const page = await openPanel (env);
        const enabled = () => page.evaluate (() => ["Undo", "Redo"].map ((l) => ! document.querySelector (`.tb-btn[aria-label="${l}"]`).disabled));
        assert.deepEqual (await enabled(), [false, false]);

        await page.locator ('.knob[data-param="mix"]').focus();
        await page.keyboard.press ("ArrowDown");
        await page.waitForFunction (() => ! document.querySelector ('.tb-btn[aria-label="Undo"]').disabled);

        await takeSent (page);
        await railButton (page, "Undo").click();
        await waitValue (page, "mix", 1);
        assert.equal (invoked (await takeSent (page), "undo").length, 1);
        await page.waitForFunction (() => ! document.querySelector ('.tb-btn[aria-label="Redo"]').disabled);
        assert.deepEqual (await enabled(), [false, true]);

        await railButton (page, "Redo").click();
        await waitValue (page, "mix", 0.98, 1e-9);
        await page.closeAll();
    });
});

// On a loaded machine the backend's answers can take more than one tick of the
// frozen clock: step it until the page shows the state the test needs.
async function runClockUntil (page, condition, { step = 50, limit = 200 } = {})
{
    for (let i = 0; i < limit && ! (await page.evaluate (condition)); ++i)
        await page.clock.runFor (step);
}

describe ("help bubbles", () =>
{
    const bubbles = [
        ['.tb-btn[aria-label="Undo"]', "Undo  (Ctrl+Z)"],
        ['.tb-btn[aria-label="Redo"]', "Redo  (Ctrl+Shift+Z)"],
        ['.tb-btn[aria-label="A/B compare"]', "Compare: now on A. Click to switch to B"],
        ['.tb-btn[aria-label="Copy to the other slot"]', "Copy this sound into B"],
        ['.tb-btn[aria-label="Save preset"]', "Save as a preset"],
        ['.tb-btn[aria-label="Menu"]', "Menu"],
        [".display .arrow.prev", "Previous preset"],
        [".display .arrow.next", "Next preset"],
        ['.tb-btn[aria-label="A/B compare"]', "Compare: now on B. Click to switch to A", "after switching"],
        ['.tb-btn[aria-label="Copy to the other slot"]', "Copy this sound into A", "after switching"],
    ];

    it ("each rail button shows its help below it, and A/B and Copy name the current sides", async () =>
    {
        const page = await openPanel (env, { ownContext: true });
        await freezeClock (page);

        // Two steps and one undo enable both Undo and Redo (a disabled button may see no pointer).
        await page.locator ('.knob[data-param="mix"]').focus();
        await page.keyboard.press ("ArrowDown");
        await page.keyboard.press ("ArrowDown");
        await runClockUntil (page, () => ! document.querySelector ('.tb-btn[aria-label="Undo"]').disabled);
        await railButton (page, "Undo").click();
        await runClockUntil (page, () => document.querySelectorAll (".tb-btn:disabled").length === 0);
        assert.deepEqual (await page.evaluate (() => [...document.querySelectorAll (".tb-btn:disabled")].length), 0);

        for (const [sel, text, when] of bubbles)
        {
            if (when === "after switching" && (await page.locator (".tb-btn .ab").textContent()) === "A")
                await railButton (page, "A/B compare").click();

            await page.mouse.move (260, 400);
            const box = await page.locator (sel).boundingBox();
            await page.mouse.move (box.x + box.width / 2, box.y + box.height / 2);
            await page.clock.runFor (710);
            const tip = await page.evaluate (() =>
            {
                const el = document.querySelector (".quill-tip");
                return { text: el.textContent, shown: el.classList.contains ("show"), below: el.classList.contains ("below") };
            });
            assert.deepEqual (tip, { text, shown: true, below: true }, sel);
        }

        await page.closeAll();
    });
});

describe ("keyboard hints", () =>
{
    const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15";
    const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
    const cases = [
        { name: "a Linux browser", userAgent: LINUX, hints: ["Ctrl+Z", "Ctrl+Shift+Z"] },
        { name: "a Mac browser", userAgent: MAC, hints: ["\u2318Z", "\u21e7\u2318Z"] },
        { name: "an editor that names Linux, whatever the agent says", userAgent: MAC, init: { __juce__platform: ["linux"] },
          hints: ["Ctrl+Z", "Ctrl+Shift+Z"] },
    ];

    for (const c of cases)
    {
        it (`undo and redo read the platform's keys in ${c.name}`, async () =>
        {
            const page = await openPanel (env, { userAgent: c.userAgent, init: c.init });
            assert.deepEqual (await inPage (page, (q) => [q.shortcut ("Z"), q.shortcut ("Z", { shift: true })]), c.hints);
            await page.closeAll();
        });
    }
});

describe ("popovers", () =>
{
    const shown = (page) => page.evaluate (() => ({
        list: ! document.querySelector (".pop.preset-list").hidden,
        menu: ! document.querySelector (".pop.menu").hidden,
        nameExpanded: document.querySelector (".display .name").getAttribute ("aria-expanded"),
        menuExpanded: document.querySelector ('.tb-btn[aria-label="Menu"]').getAttribute ("aria-expanded"),
    }));
    const none = { list: false, menu: false, nameExpanded: "false", menuExpanded: "false" };

    it ("opening one closes the other; clicks inside keep it open; its opener, the body or Escape close it", async () =>
    {
        const page = await openPanel (env);

        await openList (page);
        assert.deepEqual (await shown (page), { list: true, menu: false, nameExpanded: "true", menuExpanded: "false" });
        await openMenu (page);
        assert.deepEqual (await shown (page), { list: false, menu: true, nameExpanded: "false", menuExpanded: "true" });

        await page.locator (".pop.menu h4").click();
        await page.locator (".pop.menu hr").first().click ({ force: true });
        assert.equal ((await shown (page)).menu, true, "a click on the heading or a rule leaves it open");

        await railButton (page, "Menu").click();
        assert.deepEqual (await shown (page), none, "its opener closes it");

        await openList (page);
        await page.locator (".pop.preset-list h4").first().click();
        assert.equal ((await shown (page)).list, true);
        await page.mouse.click (260, 400);
        assert.deepEqual (await shown (page), none, "a click on the unit body closes it");

        await openMenu (page);
        await page.keyboard.press ("Escape");
        assert.deepEqual (await shown (page), none, "Escape closes it");
        assert.equal (await page.locator (".pop.open").count(), 0);

        // The next editor takes the page over as it was left: it opens as a new page would.
        const showAgain = (persisted) => page.evaluate ((p) => window.dispatchEvent (new PageTransitionEvent ("pageshow", { persisted: p })), persisted);
        await openMenu (page);
        await showAgain (false);
        assert.equal ((await shown (page)).menu, true, "a first showing leaves it open");
        await showAgain (true);
        assert.deepEqual (await shown (page), none, "shown again, it opens with nothing open");
        await page.closeAll();
    });

    it ("the about line names the plug-in, its version and its maker as text", async () =>
    {
        const page = await openPanel (env, { user: [{ name: "<b>Bold</b> & co", category: "User", values: {} }] });
        await openMenu (page);
        assert.equal (await page.locator (".pop.menu .about").evaluate ((p) => p.innerText), `Tamberlin v${PROJECT_VERSION}\nQuillmoor`);

        await openList (page);
        await page.locator (".user-items .item").click();
        await waitTitle (page, "<b>Bold</b> & co");
        assert.equal (await page.locator (".display .title b").count(), 0, "a name is shown as text, never as markup");
        await openList (page);
        assert.equal (await page.locator (".pop b").count(), 0);
        await page.closeAll();
    });
});
