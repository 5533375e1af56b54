// The front panel on the substitute backend: start-up, one undo step per gesture, typed
// values, value texts and live labels, knob angles, switches, the drawer and help texts.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { brackets, openEnvironment, sleep } from "./harness.mjs";
import { freezeClock, gestureSteps, invoked, openPanel, relayEvents, setValue, settle, storedUi, takeSent, valueOf, waitValue } from "./panel-helpers.mjs";

let env;
before (async () => { env = await openEnvironment(); });
after (async () => { await env?.close(); });

const near = (actual, expected, tolerance, what) =>
    assert.ok (Math.abs (actual - expected) <= tolerance, `${what}: ${actual} is not ${expected} ± ${tolerance}`);

async function waitForLog (page, test, what)
{
    for (let i = 0; i < 500; ++i)
    {
        const found = page.logs.filter (test);

        if (found.length)
            return found;

        await sleep (20);
    }

    assert.fail ("no log line: " + what);
}

const knobSel = (id) => `.knob[data-param="${id}"]`;
const labelHitSel = (id) => `.label-hit[data-param="${id}"]`;
const switchSel = (id) => `.switch-hit[data-param="${id}"]`;

async function centreOf (page, selector)
{
    const r = await page.locator (selector).boundingBox();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

// The label printed above a knob: the .label element just before its scale's legends.
const labelOf = (page, id) => page.evaluate ((id) =>
{
    const hit = document.querySelector (`.knob[data-param="${id}"]`);
    let el = hit;

    while (el && ! el.classList.contains ("label"))
        el = el.previousElementSibling;

    return { text: el.textContent, live: el.classList.contains ("live"), visibility: el.style.visibility };
}, id);

// A place on the body art away from every control.
const EMPTY_SPOT = { x: 260, y: 400 };

describe ("start-up", () =>
{
    it ("logs one ready line with every picture and lit knob loaded, the typeface in and 25 factory presets, then fades in", async () =>
    {
        const page = await openPanel (env);
        const [line] = await waitForLog (page, (l) => l.startsWith ("ready "), "ready");
        const m = /^ready (\d+)x(\d+) dpr=([\d.]+) images=(\d+)\/(\d+) lit=(\d+)\/(\d+) font=(\w+) presets=(\d+)\+(\d+)$/.exec (line);
        assert.ok (m, line);
        assert.deepEqual (m.slice (1), ["1551", "1226", "1", "16", "16", "8", "8", "true", "25", "0"]);
        assert.equal (page.logs.filter ((l) => l.startsWith ("ready ")).length, 1);
        await page.waitForFunction (() => getComputedStyle (document.body).opacity === "1");
        assert.deepEqual (page.errors, []);
        await page.closeAll();
    });

    it ("without its art rectangles the page builds nothing and stays hidden", async () =>
    {
        const page = await openPanel (env, {
            wait: false,
            route: (p) => p.route ("**/art.json", (r) => r.fulfill ({ status: 404, body: "" })),
        });
        await waitForLog (page, (l) => l.startsWith ("start-up failed"), "start-up failed");
        const state = await page.evaluate (() => ({
            controls: document.getElementById ("controls").children.length,
            rail: document.getElementById ("topbar").children.length,
            loaded: document.body.classList.contains ("loaded"),
        }));
        assert.deepEqual (state, { controls: 0, rail: 0, loaded: false });
        await page.closeAll();
    });

    it ("a knob picture that cannot load is logged and counted, and its knob still turns", async () =>
    {
        const page = await openPanel (env, {
            route: (p) => p.route ("**/knobs-albedo.webp", (r) => r.fulfill ({ status: 404, body: "" })),
        });
        const [line] = await waitForLog (page, (l) => l.startsWith ("ready "), "ready");
        assert.match (line, / lit=5\/8 /);
        const failed = page.logs.filter ((l) => l.startsWith ("lit knob failed: "));
        assert.deepEqual (failed, Array (3).fill ("lit knob failed: quill-lit: cannot load assets/knobs-albedo.webp"));

        await page.locator (knobSel ("midfreq")).focus();
        await page.keyboard.press ("ArrowUp");
        near (await valueOf (page, "midfreq"), 1000 * Math.pow (100, 0.02), 0.01, "Mid Frequency after one step");
        await page.closeAll();
    });
});

describe ("gestures", () =>
{
    const gestures = [
        {
            name: "a drag",
            run: async (page) =>
            {
                const c = await centreOf (page, knobSel ("low"));
                await page.mouse.move (c.x, c.y);
                await page.mouse.down();
                await page.mouse.move (c.x, c.y - 64, { steps: 8 });
                await page.mouse.up();
            },
        },
        {
            name: "a wheel burst",
            // With time stopped, a slow machine cannot split the burst at its 350 ms timer.
            ownContext: true,
            run: async (page) =>
            {
                const c = await centreOf (page, knobSel ("low"));
                await page.mouse.move (c.x, c.y);
                await freezeClock (page);

                for (let i = 0; i < 4; ++i)
                    await page.mouse.wheel (0, -100);

                await page.clock.runFor (400);
                await page.clock.resume();
                assert.equal (await page.locator (knobSel ("low") + ".active").count(), 0, "the burst has ended");
            },
        },
        {
            name: "an arrow key",
            run: async (page) =>
            {
                await page.locator (knobSel ("low")).focus();
                await page.keyboard.press ("ArrowUp");
            },
        },
        {
            name: "a double-click",
            run: async (page) => { await page.locator (knobSel ("low")).dblclick(); },
        },
        {
            name: "a typed value",
            run: async (page) =>
            {
                await page.locator (labelHitSel ("low")).dblclick();
                await page.locator (".value-entry").fill ("7");
                await page.keyboard.press ("Enter");
            },
        },
    ];

    for (const g of gestures)
    {
        it (`${g.name} on Low Gain is one undo step`, async () =>
        {
            const page = await openPanel (env, { ownContext: !! g.ownContext });
            await setValue (page, "low", 3);
            await settle (page);
            await takeSent (page);

            await g.run (page);
            await settle (page);
            const sent = await takeSent (page);
            assert.deepEqual (gestureSteps (sent, "low"), { steps: 1, outside: 0, unbalanced: false });
            const moved = await valueOf (page, "low");
            assert.ok (Math.abs (moved - 3) > 0.1, `the gesture moved Low Gain (${moved})`);

            await page.mouse.move (EMPTY_SPOT.x, EMPTY_SPOT.y);
            await page.keyboard.press ("Control+z");
            await waitValue (page, "low", 3, 1e-4);
            assert.equal (invoked (await takeSent (page), "undo").length, 1);
            assert.deepEqual (page.errors, []);
            await page.closeAll();
        });
    }
});

describe ("typed values", () =>
{
    const cases = [
        { name: "3k into Mid Frequency sets 3000 Hz", id: "midfreq", text: "3k", expect: 3000 },
        { name: "50 into Drive sets 0.5", id: "drive", text: "50", expect: 0.5 },
        { name: "\u22126 with a true minus into a gain sets -6 dB", id: "low", text: "\u22126", expect: -6 },
        { name: "40 dB into a gain sets +18 dB, the top of its range", id: "high", text: "40 dB", expect: 18 },
        { name: "abc changes nothing", id: "mid", text: "abc", expect: null },
        { name: "Escape changes nothing, and Ctrl+Z in the field stays in the field", id: "mid", text: "5", end: "Escape", expect: null },
        { name: "a press elsewhere commits", id: "mix", text: "30%", end: "press elsewhere", expect: 0.3 },
        { name: "a press on another knob commits", id: "drive", text: "75", end: "press on a knob", expect: 0.75 },
    ];

    it ("a double-click on a label opens a field with the value text, selected", async () =>
    {
        const page = await openPanel (env);
        await page.locator (labelHitSel ("low")).dblclick();
        const field = await page.evaluate (() =>
        {
            const f = document.querySelector (".value-entry");
            return { value: f.value, focused: document.activeElement === f, selected: [f.selectionStart, f.selectionEnd],
                     label: f.getAttribute ("aria-label"), spell: f.spellcheck };
        });
        assert.deepEqual (field, { value: "0.0 dB", focused: true, selected: [0, 6], label: "Low Gain value", spell: false });
        assert.equal ((await labelOf (page, "low")).visibility, "hidden", "the label hides while the field is open");
        await page.closeAll();
    });

    it ("each case of the table sets its value as one undo step, or changes nothing", async () =>
    {
        const page = await openPanel (env);

        for (const c of cases)
        {
            const before = await valueOf (page, c.id);
            await page.locator (labelHitSel (c.id)).dblclick();
            await page.locator (".value-entry").fill (c.text);
            await takeSent (page);

            if (c.end === "Escape")
            {
                await page.keyboard.press ("Control+z");
                await page.keyboard.press ("Escape");
            }
            else if (c.end === "press elsewhere")
            {
                await page.mouse.click (EMPTY_SPOT.x, EMPTY_SPOT.y);
            }
            else if (c.end === "press on a knob")
            {
                const k = await centreOf (page, knobSel ("low"));
                await page.mouse.click (k.x, k.y);
            }
            else
            {
                await page.keyboard.press ("Enter");
            }

            await page.waitForFunction (() => ! document.querySelector (".value-entry"));
            await settle (page);
            const sent = await takeSent (page);
            const now = await valueOf (page, c.id);

            if (c.expect === null)
            {
                assert.equal (now, before, c.name);
                assert.deepEqual (brackets (sent, c.id), { started: 0, ended: 0 }, c.name);
            }
            else
            {
                near (now, c.expect, Math.abs (c.expect) * 1e-6, c.name);
                assert.deepEqual (brackets (sent, c.id), { started: 1, ended: 1 }, c.name);
            }

            assert.equal (invoked (sent, "undo").length, 0, `${c.name}: no undo from the field's keys`);
            assert.equal ((await labelOf (page, c.id)).visibility, "", `${c.name}: the label is back`);
        }

        assert.deepEqual (page.errors, []);
        await page.closeAll();
    });
});

describe ("value texts and live labels", () =>
{
    const texts = [
        { id: "low", v: 0.04, text: "0.0 dB" },
        { id: "low", v: -0.06, text: "\u22120.1 dB" },
        { id: "mid", v: 18, text: "+18.0 dB" },
        { id: "high", v: -18, text: "\u221218.0 dB" },
        { id: "drive", v: 0.254, text: "25%" },
        { id: "mix", v: 1, text: "100%" },
        { id: "midfreq", v: 1000, text: "1.00 kHz" },
        { id: "midfreq", v: 999.6, text: "1000 Hz" },
        { id: "hpffreq", v: 80, text: "80 Hz" },
        { id: "lpffreq", v: 12000, text: "12.0 kHz" },
    ];

    it ("a focused knob's label shows its value text; blurring shows the name again", async () =>
    {
        const page = await openPanel (env, { ui: { drawer: true } });

        for (const t of texts)
        {
            await setValue (page, t.id, t.v);
            await page.locator (knobSel (t.id)).focus();
            const label = await labelOf (page, t.id);
            assert.deepEqual ([label.text, label.live], [t.text, true], `${t.id} at ${t.v}`);
            assert.equal (await page.locator (knobSel (t.id)).getAttribute ("aria-valuetext"), t.text);
            await page.locator (knobSel (t.id)).blur();
            assert.equal ((await labelOf (page, t.id)).live, false);
        }

        assert.deepEqual (await labelOf (page, "low"), { text: "Low\nGain", live: false, visibility: "" });
        await page.closeAll();
    });

    it ("hover shows the value, leaving shows the name, except while a drag lasts", async () =>
    {
        const page = await openPanel (env);
        const c = await centreOf (page, knobSel ("drive"));

        await page.mouse.move (c.x, c.y);
        assert.deepEqual (await labelOf (page, "drive"), { text: "25%", live: true, visibility: "" });

        await setValue (page, "drive", 0.5);
        assert.equal ((await labelOf (page, "drive")).text, "50%", "a change from elsewhere rewrites the live text");

        await page.mouse.move (EMPTY_SPOT.x, EMPTY_SPOT.y);
        assert.equal ((await labelOf (page, "drive")).live, false);

        await page.mouse.move (c.x, c.y);
        await page.mouse.down();
        await page.mouse.move (EMPTY_SPOT.x, EMPTY_SPOT.y, { steps: 4 });
        assert.equal ((await labelOf (page, "drive")).live, true, "still live while dragging outside");
        await page.mouse.up();
        assert.deepEqual (await labelOf (page, "drive"), { text: "Drive", live: false, visibility: "" }, "the drag ended outside");
        await page.closeAll();
    });

    it ("focus that follows a pointer press leaves the name; keyboard focus shows the value", async () =>
    {
        const page = await openPanel (env);
        // A click on a button gives it focus by the pointer; focus moved on from there is not the keyboard's.
        await page.locator (".tab-hit").click();
        assert.equal (await page.evaluate (() => document.activeElement.matches (".tab-hit:not(:focus-visible)")), true);
        await page.evaluate (() => document.querySelector ('.knob[data-param="high"]').focus());
        assert.deepEqual (await labelOf (page, "high"), { text: "High\nGain", live: false, visibility: "" });

        await page.keyboard.press ("Shift+Tab");
        await page.keyboard.press ("Tab");
        assert.equal (await page.evaluate (() => document.activeElement.dataset.param), "high");
        assert.deepEqual (await labelOf (page, "high"), { text: "0.0 dB", live: true, visibility: "" });
        await page.closeAll();
    });

    it ("after a wheel burst the value stays shown past the pointer's leaving, until the burst ends", async () =>
    {
        const page = await openPanel (env, { ownContext: true });
        await freezeClock (page);
        const c = await centreOf (page, knobSel ("mix"));

        await page.mouse.move (c.x, c.y);
        await page.mouse.wheel (0, 100);
        await page.mouse.move (EMPTY_SPOT.x, EMPTY_SPOT.y);
        await page.clock.runFor (20);
        assert.deepEqual (await labelOf (page, "mix"), { text: "99%", live: true, visibility: "" }, "the burst lasts");

        await page.clock.runFor (400);
        assert.deepEqual (await labelOf (page, "mix"), { text: "Mix", live: false, visibility: "" }, "the burst ended away from the knob");
        await page.closeAll();
    });

    it ("a value wider than its label first gives up letter spacing, and only then shrinks", async () =>
    {
        const page = await openPanel (env, { ui: { drawer: true } });
        await setValue (page, "lpffreq", 20000);
        await page.locator (knobSel ("lpffreq")).focus();

        const fitted = await page.evaluate (() =>
        {
            let el = document.querySelector ('.knob[data-param="lpffreq"]');

            while (! el.classList.contains ("label"))
                el = el.previousElementSibling;

            const k = document.getElementById ("stage").getBoundingClientRect().width / 1536;
            return { text: el.textContent, spacing: el.style.letterSpacing, size: parseFloat (el.style.fontSize),
                     width: el.getBoundingClientRect().width / k };
        });

        assert.equal (fitted.text, "20.0 kHz");
        assert.ok (fitted.width <= 64.5, `fits its 64 px (${fitted.width})`);
        assert.notEqual (fitted.spacing, "0.06em", "the text was wider than its label and lost spacing");

        if (fitted.size < 14.5)
            assert.equal (fitted.spacing, "0em", "shrinks only once the spacing is gone");

        const name = await page.evaluate (() =>
        {
            let el = document.querySelector ('.knob[data-param="low"]');

            while (! el.classList.contains ("label"))
                el = el.previousElementSibling;

            return [el.style.letterSpacing, el.style.fontSize];
        });
        assert.deepEqual (name, ["0.06em", "26px"], "a name that fits keeps its spacing and size");
        await page.closeAll();
    });
});

describe ("knob angles", () =>
{
    const ranges = { low: [-18, 18], mid: [-18, 18], high: [-18, 18], midfreq: [100, 10000], drive: [0, 1], mix: [0, 1],
                     hpffreq: [20, 500], lpffreq: [2000, 20000] };

    it ("every knob points 135 degrees left at its minimum and right at its maximum; 1000 Hz points up", async () =>
    {
        const page = await openPanel (env);
        const angle = (id) => page.evaluate ((id) => document.querySelector (`.rot[data-param="${id}"]`).style.transform, id);

        for (const [id, [lo, hi]] of Object.entries (ranges))
        {
            await setValue (page, id, lo);
            assert.equal (await angle (id), "rotate(-135deg)", `${id} at its minimum`);
            await setValue (page, id, hi);
            assert.equal (await angle (id), "rotate(135deg)", `${id} at its maximum`);
        }

        await setValue (page, "midfreq", 1000);
        const up = Number (/rotate\((.*)deg\)/.exec (await angle ("midfreq"))[1]);
        near (up, 0, 1e-9, "Mid Frequency at 1000 Hz");
        await page.closeAll();
    });
});

describe ("switches", () =>
{
    const relayOf = { bypass: "__juce__togglebypass", hpf: "__juce__togglehpf", lpf: "__juce__togglelpf", curve: "__juce__comboBoxcurve" };

    for (const id of Object.keys (relayOf))
    {
        it (`${id} flips exactly once for Space, Enter and a click`, async () =>
        {
            const page = await openPanel (env, { ui: { drawer: true } });
            const hit = page.locator (switchSel (id));
            await hit.focus();

            for (const key of ["Space", "Enter", "click"])
            {
                const before = await valueOf (page, id);
                await settle (page);
                await takeSent (page);

                if (key === "click")
                    await hit.click();
                else
                    await page.keyboard.press (key);

                await settle (page);
                const changes = relayEvents (await takeSent (page), relayOf[id], "valueChanged");
                assert.equal (changes.length, 1, `${id}, ${key}: one change`);
                const after = await valueOf (page, id);
                assert.equal (Number (after), 1 - Number (before), `${id}, ${key}: flipped`);
            }

            assert.deepEqual (page.errors, []);
            await page.closeAll();
        });
    }

    it ("the lever reads checked while not bypassed; the host's bypass drops it 23 px and darkens the window", async () =>
    {
        const page = await openPanel (env);
        const look = () => page.evaluate (() => ({
            checked: document.querySelector ('.switch-hit[data-param="bypass"]').getAttribute ("aria-checked"),
            name: document.querySelector ('.switch-hit[data-param="bypass"]').getAttribute ("aria-label"),
            lever: document.querySelector (".lever").style.transform,
            dark: document.querySelector (".on-off").classList.contains ("on"),
        }));

        assert.deepEqual (await look(), { checked: "true", name: "Power", lever: "", dark: false });

        await page.evaluate (() => window.__JUCE__.backend.emitByBackend ("__juce__togglebypass", { eventType: "valueChanged", value: true }));
        await waitValue (page, "bypass", true);
        assert.deepEqual (await look(), { checked: "false", name: "Power", lever: "translateY(23px)", dark: true });
        await page.closeAll();
    });

    it ("the filter slides and Curve put the ball right when on, and Curve's legends show its position", async () =>
    {
        const page = await openPanel (env, { ui: { drawer: true } });
        const ballOf = (id) => page.evaluate ((id) =>
        {
            let el = document.querySelector (`.switch-hit[data-param="${id}"]`);

            while (! el.classList.contains ("ball"))
                el = el.previousElementSibling;

            return el.style.transform;
        }, id);
        const dims = () => page.evaluate (() => [...document.querySelectorAll ("#tray-controls .legend")]
            .filter ((el) => ["Gentle", "Bold"].includes (el.textContent)).map ((el) => el.classList.contains ("dim")));

        assert.deepEqual ([await ballOf ("hpf"), await ballOf ("lpf"), await ballOf ("curve")], Array (3).fill ("translateX(-12.14px)"));
        assert.deepEqual (await dims(), [false, true]);

        await setValue (page, "hpf", true);
        await setValue (page, "curve", 1);
        assert.equal (await ballOf ("hpf"), "translateX(12.14px)");
        assert.equal (await ballOf ("curve"), "translateX(12.14px)");
        assert.deepEqual (await dims(), [true, false]);
        assert.equal (await page.locator (switchSel ("curve")).getAttribute ("aria-checked"), "true");
        await page.closeAll();
    });

    it ("Curve's legends select their position, and the current one sends nothing", async () =>
    {
        const page = await openPanel (env, { ui: { drawer: true } });
        const bold = page.locator ('.legend-hit[data-param="curve"][data-index="1"]');

        for (const [expectChanges, what] of [[1, "Gentle to Bold"], [0, "Bold again"]])
        {
            await takeSent (page);
            await bold.click();
            await settle (page);
            assert.equal (relayEvents (await takeSent (page), relayOf.curve, "valueChanged").length, expectChanges, what);
            assert.equal (await valueOf (page, "curve"), 1, what);
        }

        await page.closeAll();
    });

    const modeSteps = [
        { from: 2, act: "click", to: 0, name: "a click on Sat wraps to Tape" },
        { from: 0, act: "ArrowLeft", to: 2, name: "ArrowLeft on Tape wraps to Sat" },
        { from: 0, act: "ArrowRight", to: 1, name: "ArrowRight steps on" },
        { from: 1, act: "ArrowUp", to: 2, name: "ArrowUp steps on" },
        { from: 1, act: "ArrowDown", to: 0, name: "ArrowDown steps back" },
        { from: 0, act: "Space", to: 1, name: "Space steps on once" },
        { from: 1, act: "Enter", to: 2, name: "Enter steps on once" },
        { from: 0, act: "legend 2", to: 2, name: "the Sat legend selects Sat" },
    ];

    it ("Drive Mode steps one choice per press, wrapping at both ends, and shows the current one", async () =>
    {
        const page = await openPanel (env, { ui: { drawer: true } });
        const hit = page.locator (switchSel ("mode"));
        const STOP = 241 * 0.48 / 2 - 4.5 - 20;

        for (const s of modeSteps)
        {
            await setValue (page, "mode", s.from);
            await settle (page);
            await takeSent (page);

            if (s.act === "click")
                await hit.click();
            else if (s.act.startsWith ("legend"))
                await page.locator (`.legend-hit[data-param="mode"][data-index="${s.act.split (" ")[1]}"]`).click();
            else
            {
                await hit.focus();
                await page.keyboard.press (s.act);
            }

            await settle (page);
            assert.equal (relayEvents (await takeSent (page), "__juce__comboBoxmode", "valueChanged").length, 1, s.name);
            assert.equal (await valueOf (page, "mode"), s.to, s.name);

            const shown = await page.evaluate (() =>
            {
                const thumb = document.querySelector ('#tray-controls img[src$="thumb.webp"]');
                const legends = [...document.querySelectorAll ("#tray-controls .legend")].filter ((el) => ["Tape", "Tube", "Sat"].includes (el.textContent));
                const hit = document.querySelector ('.switch-hit[data-param="mode"]');
                return { shift: Number (/translateX\((.*)px\)/.exec (thumb.style.transform)[1]), bright: legends.filter ((el) => ! el.classList.contains ("dim")).map ((el) => el.textContent),
                         valueText: hit.getAttribute ("aria-valuetext") };
            });
            near (shown.shift, (s.to - 1) * STOP, 1e-9, s.name + ": thumb");
            assert.deepEqual (shown.bright, [["Tape", "Tube", "Sat"][s.to]], s.name);
            assert.equal (shown.valueText, ["Tape", "Tube", "Sat"][s.to], s.name);
        }

        await page.closeAll();
    });
});

describe ("drawer", () =>
{
    const bodyClasses = (page) => page.evaluate (() => ["drawer-out", "drawer-open", "no-anim"].filter ((c) => document.body.classList.contains (c)));
    const plaque = (page) => page.evaluate (() => ({
        expanded: document.querySelector (".tab-hit").getAttribute ("aria-expanded"),
        up: document.querySelector (".tab-print .tri").classList.contains ("up"),
    }));

    it ("starts closed and hidden when the UI state has no drawer", async () =>
    {
        const page = await openPanel (env, { ui: "not json" });
        assert.deepEqual (await bodyClasses (page), ["no-anim"]);
        assert.deepEqual (await plaque (page), { expanded: "false", up: false });
        assert.equal (await page.locator ("#drawer").evaluate ((el) => getComputedStyle (el).visibility), "hidden");
        await page.closeAll();
    });

    it ("a saved open drawer opens at start-up without animation", async () =>
    {
        const page = await openPanel (env, { ui: { drawer: true } });
        assert.deepEqual (await bodyClasses (page), ["drawer-out", "drawer-open", "no-anim"]);
        assert.deepEqual (await plaque (page), { expanded: "true", up: true });
        assert.equal ((await storedUi (page)).drawer, true);
        await page.closeAll();
    });

    it ("a click closes it in 280 ms and stores it closed; a second click within them keeps it open", async () =>
    {
        const page = await openPanel (env, { ui: { drawer: true }, ownContext: true });
        await freezeClock (page);
        const plaqueHit = page.locator (".tab-hit");

        await plaqueHit.click();
        assert.deepEqual (await bodyClasses (page), ["drawer-out"], "sliding up, animated");
        assert.equal ((await storedUi (page)).drawer, false, "stored at once");
        assert.deepEqual (await plaque (page), { expanded: "false", up: false });
        await page.clock.runFor (279);
        assert.deepEqual (await bodyClasses (page), ["drawer-out"], "still visible at 279 ms");
        await page.clock.runFor (2);
        assert.deepEqual (await bodyClasses (page), [], "hidden after 280 ms");

        await plaqueHit.click();
        assert.deepEqual (await bodyClasses (page), ["drawer-out"], "opening: visible, still lifted");
        await page.clock.runFor (50);
        assert.deepEqual (await bodyClasses (page), ["drawer-out", "drawer-open"], "open two frames later");

        await plaqueHit.click();
        await page.clock.runFor (100);
        await plaqueHit.click();
        await page.clock.runFor (500);
        assert.deepEqual (await bodyClasses (page), ["drawer-out", "drawer-open"], "the second click reversed the first");
        assert.equal ((await storedUi (page)).drawer, true);
        await page.closeAll();
    });

    it ("Enter and Space on the plaque each open or close the drawer once", async () =>
    {
        const page = await openPanel (env);
        await page.locator (".tab-hit").focus();

        for (const [key, expanded] of [["Enter", "true"], ["Space", "false"], ["Enter", "true"]])
        {
            await page.keyboard.press (key);
            assert.equal ((await plaque (page)).expanded, expanded, key);
        }

        await page.closeAll();
    });

    it ("the plaque sinks while pressed and turns gold while hovered", async () =>
    {
        const page = await openPanel (env);
        const print = () => page.evaluate (() => ["pressed", "hover"].filter ((c) => document.querySelector (".tab-print").classList.contains (c)));
        const c = await centreOf (page, ".tab-hit");
        await page.mouse.move (c.x, c.y);
        assert.deepEqual (await print(), ["hover"]);
        await page.mouse.down();
        assert.deepEqual (await print(), ["pressed", "hover"]);
        await page.mouse.up();
        assert.deepEqual (await print(), ["hover"]);
        await page.mouse.move (EMPTY_SPOT.x, EMPTY_SPOT.y);
        assert.deepEqual (await print(), []);
        await page.closeAll();
    });
});

describe ("help texts", () =>
{
    const HINT = "  \u00b7  Double-click the name to type a value";
    const helps = [
        [knobSel ("low"), "Low Gain: a broad shelf around 95 Hz. Up for warmth and weight, down to clear mud"],
        [knobSel ("mid"), "Mid Gain: a bell at the Mid Frequency. Up to bring a part forward, down to tuck it back"],
        [knobSel ("midfreq"), "Mid Frequency: where the mid bell sits, from 100 Hz up to 10 kHz"],
        [knobSel ("high"), "High Gain: a broad shelf from about 3.9 kHz. Up for air and shine, down to tame harshness"],
        [knobSel ("drive"), "Drive: how hard the colour stage is pushed. More drive, more harmonics; the level stays put"],
        [knobSel ("mix"), "Mix: blend the coloured sound with the dry signal"],
        [knobSel ("hpffreq"), "High-pass frequency: cuts everything below it (12 dB per octave) when HPF is on"],
        [knobSel ("lpffreq"), "Low-pass frequency: cuts everything above it (12 dB per octave) when LPF is on"],
        [switchSel ("bypass"), "On: switches the zindle on. Off passes the sound through untouched (the plugin's bypass)"],
        [".tab-hit", "Advanced: high- and low-pass filters, the EQ curve and the drive's character"],
        [switchSel ("hpf"), "HPF: switches the high-pass filter in (ball to the right = on)"],
        [switchSel ("lpf"), "LPF: switches the low-pass filter in (ball to the right = on)"],
        [switchSel ("curve"), "Curve: Gentle gives broad, smooth bands. Bold tightens the mid bell and gives the shelves a resonant step"],
        [switchSel ("mode"), "Drive Mode: Tape is soft and smooth, Tube adds warm even harmonics, Sat clips harder for bite. Click to step"],
        [labelHitSel ("low"), "Low Gain: a broad shelf around 95 Hz. Up for warmth and weight, down to clear mud" + HINT],
        [labelHitSel ("lpffreq"), "Low-pass frequency: cuts everything above it (12 dB per octave) when LPF is on" + HINT],
    ];

    it ("every control shows its help text as it stands after resting 700 ms; knobs show theirs below", async () =>
    {
        const page = await openPanel (env, { ui: { drawer: true }, ownContext: true });
        await freezeClock (page);

        for (const [sel, text] of helps)
        {
            const c = await centreOf (page, sel);
            await page.mouse.move (c.x, c.y);
            await page.clock.runFor (710);
            const tip = await page.evaluate (() =>
            {
                const el = document.querySelector (".quill-tip");
                return { text: el.textContent, shown: el.classList.contains ("show"), below: el.classList.contains ("below") };
            });
            assert.equal (tip.text, text, sel);
            assert.equal (tip.shown, true, sel);

            if (sel.startsWith (".knob"))
                assert.equal (tip.below, true, `${sel} shows below`);

            await page.mouse.move (EMPTY_SPOT.x, EMPTY_SPOT.y);
        }

        await page.closeAll();
    });
});

describe ("alignment settings", () =>
{
    it ("the page names the body art and its two bands for the overlay", async () =>
    {
        const page = await openPanel (env);
        assert.deepEqual (await page.evaluate (() => window.QUILL_ALIGN), { art: [{ sel: ".chassis", bands: [[120, 230], [610, 800]] }] });
        await page.closeAll();
    });
});
