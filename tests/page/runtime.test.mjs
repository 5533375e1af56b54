// The page runtime on the substitute backend: knob gestures, value text, typed values,
// stage fitting, undo keys, switches, radio groups and help bubbles.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { brackets, frames, invokes, openEnvironment, openFixture, openPage, takeSent } from "./harness.mjs";
import { freezeClock } from "./panel-helpers.mjs";

let env;
before (async () => { env = await openEnvironment(); });
after (async () => { await env?.close(); });

const near = (actual, expected, tolerance, what) =>
    assert.ok (Math.abs (actual - expected) <= tolerance, `${what}: ${actual} is not ${expected} ± ${tolerance}`);

// Centre of an element in window pixels.
async function centreOf (page, selector)
{
    const r = await page.locator (selector).boundingBox();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

async function setDrive (page, n)
{
    await page.evaluate ((v) => window.fixture.quill.param ("drive").setNorm (v), n);
    await takeSent (page);
}

const driveNorm = (page) => page.evaluate (() => window.fixture.quill.param ("drive").norm());

describe ("knob gestures", () =>
{
    // At half scale every stage pixel is half a window pixel, so these also check the scaling.
    const SCALE = 0.5;
    const drags = [
        { name: "160 up and 160 right cover the whole range", from: 0, moves: [[160, -160]], expect: 1 },
        { name: "320 up with Shift move a fifth of the range", from: 0, moves: [[0, -320]], shift: true, expect: 0.2 },
        { name: "64 down lower the value by 0.2", from: 0.5, moves: [[0, 64]], expect: 0.3 },
        { name: "past the top then 32 down lowers by 0.1 at once", from: 0.5, moves: [[0, -320], [0, -288]], expect: 0.9 },
        { name: "past the bottom then 32 right raises by 0.1 at once", from: 0.5, moves: [[-320, 0], [-288, 0]], expect: 0.1 },
    ];

    for (const c of drags)
    {
        it (`a drag of ${c.name}, in one drag bracket`, async () =>
        {
            const page = await openFixture (env, "", { width: 776, height: 613 });
            assert.equal (await page.evaluate (() => window.fixture.quill.stageScale()), SCALE);
            await setDrive (page, c.from);

            const start = await centreOf (page, "#drive-knob");
            await page.mouse.move (start.x, start.y);

            if (c.shift)
                await page.keyboard.down ("Shift");

            await page.mouse.down();

            for (const [dx, dy] of c.moves)
                await page.mouse.move (start.x + dx * SCALE, start.y + dy * SCALE, { steps: 8 });

            assert.ok (await page.locator ("#drive-knob.active").count(), "the knob is active while dragged");
            await page.mouse.up();

            if (c.shift)
                await page.keyboard.up ("Shift");

            near (await driveNorm (page), c.expect, 1e-9, "position");
            const sent = await takeSent (page);
            assert.deepEqual (brackets (sent, "drive"), { started: 1, ended: 1 });
            assert.equal (await page.locator ("#drive-knob.active").count(), 0);
            assert.deepEqual (page.errors, []);
            await page.closeAll();
        });
    }

    it ("a wheel burst is one bracket and one undo step, 0.012 per notch whatever the distance", async () =>
    {
        const page = await openFixture (env);
        await setDrive (page, 0.5);
        const c = await centreOf (page, "#drive-knob");

        // The burst in one task, so a loaded machine cannot stretch it past the knob's idle time.
        await page.evaluate (({ x, y }) =>
        {
            const target = document.elementFromPoint (x, y);
            for (let i = 0; i < 10; ++i)
                target.dispatchEvent (new WheelEvent ("wheel", { deltaY: i % 2 ? 40 : 300, clientX: x, clientY: y, bubbles: true, cancelable: true }));
        }, c);

        // The notches of one frame are applied together, on that frame.
        await frames (page);
        near (await driveNorm (page), 0.38, 1e-9, "after ten notches down");
        await page.waitForFunction (() => window.sent.some ((m) => m.payload?.eventType === "sliderDragEnded"));

        const sent = await takeSent (page);
        assert.deepEqual (brackets (sent, "drive"), { started: 1, ended: 1 });
        const values = sent.filter ((m) => m.id === "__juce__sliderdrive" && m.payload.eventType === "valueChanged");
        assert.equal (values.length, 1, "the notches of one frame send one value");

        await page.evaluate (() => window.fixture.quill.native.undo());
        await frames (page);
        near (await driveNorm (page), 0.5, 1e-9, "after one undo");
        await page.closeAll();
    });

    it ("a wheel notch up with Shift moves 0.002", async () =>
    {
        const page = await openFixture (env);
        await setDrive (page, 0.5);
        const c = await centreOf (page, "#drive-knob");
        await page.mouse.move (c.x, c.y);
        await page.keyboard.down ("Shift");
        await page.mouse.wheel (0, -100);
        await page.keyboard.up ("Shift");
        await frames (page);
        near (await driveNorm (page), 0.502, 1e-9, "after one fine notch");
        await page.closeAll();
    });

    const keys = [
        { key: "ArrowRight", expect: 0.52 },
        { key: "ArrowUp", expect: 0.52 },
        { key: "ArrowDown", expect: 0.48 },
        { key: "ArrowLeft", expect: 0.48 },
        { key: "Shift+ArrowUp", expect: 0.502 },
        { key: "Shift+ArrowLeft", expect: 0.498 },
    ];

    it ("each arrow key press is one bracket of 0.02, or 0.002 with Shift", async () =>
    {
        const page = await openFixture (env);

        for (const { key, expect } of keys)
        {
            await setDrive (page, 0.5);
            await page.locator ("#drive-knob").focus();
            await page.keyboard.press (key);
            near (await driveNorm (page), expect, 1e-9, key);
            assert.deepEqual (brackets (await takeSent (page), "drive"), { started: 1, ended: 1 }, key);
        }

        await page.keyboard.press ("a");
        assert.deepEqual (brackets (await takeSent (page), "drive"), { started: 0, ended: 0 }, "other keys pass");
        await page.closeAll();
    });

    it ("a double-click returns to the default and is undone in one step", async () =>
    {
        const page = await openFixture (env);
        await setDrive (page, 0.8);
        await page.locator ("#drive-knob").dblclick();
        near (await driveNorm (page), 0.25, 1e-9, "the default of drive");

        await page.evaluate (() => window.fixture.quill.native.undo());
        await frames (page);
        near (await driveNorm (page), 0.8, 1e-9, "after undo");
        await page.closeAll();
    });

    it ("knobs are reachable by Tab and describe their value", async () =>
    {
        const page = await openFixture (env);
        await setDrive (page, 0.254);
        await page.evaluate (() => window.fixture.quill.param ("midfreq").set (1000));
        const attrs = (sel) => page.locator (sel).evaluate ((el) => ({
            role: el.getAttribute ("role"), tab: el.tabIndex, label: el.getAttribute ("aria-label"),
            now: el.getAttribute ("aria-valuenow"), text: el.getAttribute ("aria-valuetext"),
        }));

        assert.deepEqual (await attrs ("#drive-knob"), { role: "slider", tab: 0, label: "Drive", now: "25", text: "25%" });
        assert.deepEqual (await attrs ("#freq-knob"), { role: "slider", tab: 0, label: "Mid Frequency", now: "50", text: "1.00 kHz" });
        near (await page.evaluate (() => window.fixture.drawn.midfreq), 0.5, 1e-9, "drawn position of 1000 Hz");
        await page.closeAll();
    });
});

describe ("the control last pressed takes the keys", () =>
{
    const ringOf = (page, sel) => page.locator (sel).evaluate ((el) => getComputedStyle (el).boxShadow);
    const cases = [
        { name: "after a click on a radio", before: (page) => page.locator (".mode-stop").nth (1).click() },
        { name: "after keyboard focus on a radio", before: async (page) =>
            {
                await page.locator (".mode-stop").nth (1).focus();
                await page.keyboard.press ("Shift+Tab");
                await page.keyboard.press ("Tab");
            } },
    ];

    for (const c of cases)
    {
        it (`${c.name}, a knob's press takes the focus without a ring and ArrowUp moves that knob`, async () =>
        {
            const page = await openFixture (env);
            await setDrive (page, 0.5);
            await c.before (page);
            const mode = await page.evaluate (() => window.fixture.quill.param ("mode").value());

            const k = await centreOf (page, "#drive-knob");
            await page.mouse.move (k.x, k.y);
            await page.mouse.down();
            await page.mouse.move (k.x, k.y - 16, { steps: 4 });
            await page.mouse.up();
            const dragged = await driveNorm (page);
            assert.equal (await page.evaluate (() => document.activeElement.id), "drive-knob");
            assert.equal (await ringOf (page, "#drive-knob"), "none");

            await page.keyboard.press ("ArrowUp");
            near (await driveNorm (page), dragged + 0.02, 1e-9, "the pressed knob");
            assert.equal (await page.evaluate (() => window.fixture.quill.param ("mode").value()), mode, "the radio stays");
            assert.equal (await ringOf (page, "#drive-knob"), "none", "keys after a press draw no ring");

            // Keyboard focus still draws it.
            await page.keyboard.press ("Tab");
            await page.keyboard.press ("Shift+Tab");
            assert.equal (await page.evaluate (() => document.activeElement.id), "drive-knob");
            assert.match (await ringOf (page, "#drive-knob"), /rgb\(200, 32, 42\) 0px 0px 0px 6px/);
            await page.closeAll();
        });
    }
});

// The relay answers every change of the page's with a value event, as the editor's does;
// this makes the backend take its time, so those echoes come after the next notches.
async function slowBackend (page, ms)
{
    await page.evaluate ((delay) =>
    {
        const backend = window.__JUCE__.backend;
        const emit = backend.emitEvent;
        backend.emitEvent = (id, payload) => setTimeout (() => emit (id, payload), delay);
    }, ms);
}

const fromHost = (page, id, value) => page.evaluate (({ id, value }) =>
{
    window.__JUCE__.backend.emitByBackend ("__juce__slider" + id, { eventType: "valueChanged", value });
}, { id, value });

// Waits until the relay state holds the host's value, whatever the page shows.
const hostArrived = (page, id, value) => page.waitForFunction (({ id, value }) =>
    window.fixture.quill.param (id).state.getScaledValue() === value, { id, value });

describe ("the user's gesture owns the knob", () =>
{
    it ("ten notches, one a frame, move ten steps while the echoes of earlier ones come late", async () =>
    {
        const page = await openFixture (env);
        await setDrive (page, 0.5);
        await slowBackend (page, 60);
        const c = await centreOf (page, "#drive-knob");

        await page.evaluate (({ x, y }) => new Promise ((done) =>
        {
            const target = document.elementFromPoint (x, y);
            let left = 10;
            const notch = () =>
            {
                target.dispatchEvent (new WheelEvent ("wheel", { deltaY: 100, clientX: x, clientY: y, bubbles: true, cancelable: true }));
                if (--left > 0)
                    requestAnimationFrame (notch);
                else
                    done();
            };
            notch();
        }), c);

        await page.waitForFunction (() => window.sent.some ((m) => m.payload?.eventType === "sliderDragEnded"));
        // A call sent after the burst is answered after every echo of it.
        await page.evaluate (() => window.fixture.quill.native.defaults());
        near (await driveNorm (page), 0.38, 1e-9, "after ten notches down");
        near (await page.evaluate (() => window.fixture.drawn.drive), 0.38, 1e-9, "drawn");
        await page.closeAll();
    });

    const holds = [
        { name: "a drag: the host's change waits, the next move goes on from the drag, and the change shows on release",
          host: 0.9, moveAfter: false, release: 0.9 },
        { name: "a drag: a move after the host's change replaces it, so the release keeps the move",
          host: 0.9, moveAfter: true, release: 0.7 },
    ];

    for (const h of holds)
    {
        it (h.name, async () =>
        {
            const page = await openFixture (env);
            await setDrive (page, 0.5);
            const k = await centreOf (page, "#drive-knob");
            await page.mouse.move (k.x, k.y);

            await page.mouse.down();
            await page.mouse.move (k.x, k.y - 32, { steps: 4 });
            await frames (page);
            const held = await driveNorm (page);
            await fromHost (page, "drive", h.host);
            await hostArrived (page, "drive", h.host);
            await frames (page);
            near (await driveNorm (page), held, 1e-9, "held");
            near (await page.evaluate (() => window.fixture.drawn.drive), held, 1e-9, "drawn while held");

            if (h.moveAfter)
            {
                await page.mouse.move (k.x, k.y - 64, { steps: 4 });
                near (await driveNorm (page), 0.7, 1e-9, "the next move goes on from the drag");
            }

            await page.mouse.up();
            await page.waitForFunction ((v) => Math.abs (window.fixture.drawn.drive - v) < 1e-9, h.release);
            near (await driveNorm (page), h.release, 1e-9, "after release");
            await page.closeAll();
        });
    }

    it ("a wheel burst: the host's change waits until the burst ends, then shows", async () =>
    {
        // The burst ends on a timer: the page's clock only moves when the test says so.
        const page = await openPage (env, "/fixture.html");
        await page.waitForFunction (() => window.fixture?.started === true);
        await freezeClock (page);
        const drive = () => page.evaluate (() => [window.fixture.quill.param ("drive").norm(), window.fixture.drawn.drive]);

        await page.evaluate (() => window.fixture.quill.param ("drive").setNorm (0.5));
        await page.clock.runFor (20);
        const k = await centreOf (page, "#drive-knob");
        await page.mouse.move (k.x, k.y);
        await page.mouse.wheel (0, -100);
        await page.clock.runFor (20);

        await fromHost (page, "drive", 0.2);
        await page.clock.runFor (20);
        assert.equal (await page.evaluate (() => window.fixture.quill.param ("drive").state.getScaledValue()), 0.2, "the host's value is in");
        near ((await drive())[0], 0.512, 1e-9, "held");
        near ((await drive())[1], 0.512, 1e-9, "drawn while held");

        await page.clock.runFor (400);
        assert.deepEqual (await drive(), [0.2, 0.2]);
        await page.closeAll();
    });

    it ("without a gesture the host's change shows at once", async () =>
    {
        const page = await openFixture (env);
        await setDrive (page, 0.5);
        await frames (page);
        await fromHost (page, "drive", 0.3);
        await page.waitForFunction (() => Math.abs (window.fixture.drawn.drive - 0.3) < 1e-9);
        await page.closeAll();
    });
});

describe ("value text and typed values", () =>
{
    const slider = (label, start, end) => ({ kind: "slider", props: { label, start, end, skew: 1 } });

    const formats = [
        { p: slider ("Hz", 2000, 20000), v: 12000, text: "12.0 kHz" },
        { p: slider ("Hz", 100, 10000), v: 1000, text: "1.00 kHz" },
        { p: slider ("Hz", 100, 10000), v: 999.6, text: "1000 Hz" },
        { p: slider ("Hz", 20, 500), v: 80, text: "80 Hz" },
        { p: slider ("dB", -18, 18), v: 0.04, text: "0.0 dB" },
        { p: slider ("dB", -18, 18), v: 3, text: "+3.0 dB" },
        { p: slider ("dB", -18, 18), v: -6.25, text: "-6.3 dB" },
        { p: slider ("dB", -18, 18), v: -0.04, text: "0.0 dB" },
        { p: slider ("%", 0, 1), v: 0.254, text: "25%" },
        { p: slider ("%", 0, 100), v: 42.4, text: "42%" },
        { p: slider ("", 0, 10), v: 2.345, text: "2.3" },
        { p: { kind: "toggle", props: {} }, v: true, text: "On" },
        { p: { kind: "toggle", props: {} }, v: false, text: "Off" },
        { p: { kind: "choice", props: { choices: ["Tape", "Tube", "Sat"] } }, v: 2, text: "Sat" },
        { p: { kind: "choice", props: { choices: ["Tape"] } }, v: 3, text: "" },
    ];

    const parses = [
        { p: slider ("Hz", 100, 10000), text: "3.5k", v: 3500 },
        { p: slider ("Hz", 100, 10000), text: "3.5 kHz", v: 3500 },
        { p: slider ("Hz", 100, 10000), text: "  250 HZ ", v: 250 },
        { p: slider ("Hz", 100, 10000), text: "50", v: 100 },
        { p: slider ("dB", -18, 18), text: "\u22122", v: -2 },
        { p: slider ("dB", -18, 18), text: "40 dB", v: 18 },
        { p: slider ("dB", -18, 18), text: "1,5", v: 1.5 },
        { p: slider ("dB", -18, 18), text: ".5", v: 0.5 },
        { p: slider ("%", 0, 1), text: "40%", v: 0.4 },
        { p: slider ("%", 0, 1), text: "40", v: 0.4 },
        { p: slider ("ms", 0, 5000), text: "1.5 s", v: 1500 },
        { p: slider ("s", 0, 10), text: "250ms", v: 0.25 },
        { p: { kind: "choice", props: { choices: ["a", "b"] } }, text: "7", v: 7 },
        { p: slider ("dB", -18, 18), text: "1.2.3", v: null },
        { p: slider ("dB", -18, 18), text: "loud", v: null },
        { p: slider ("dB", -18, 18), text: "1e3", v: null },
        { p: slider ("dB", -18, 18), text: "3.", v: null },
        { p: slider ("dB", -18, 18), text: "3 dB dB", v: null },
        { p: slider ("dB", -18, 18), text: "", v: null },
    ];

    it ("formatValue gives the texts of the table", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate ((cases) => cases.map (({ p, v }) =>
            window.fixture.quill.formatValue ({ ...p, value: () => v })), formats);
        assert.deepEqual (got, formats.map ((c) => c.text));
        await page.closeAll();
    });

    it ("parseValue reads numbers with units and refuses everything else", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate ((cases) => cases.map (({ p, text }) =>
            window.fixture.quill.parseValue (p, text)), parses);
        got.forEach ((v, i) =>
        {
            const { text, v: expected } = parses[i];

            if (expected === null)
                assert.equal (v, null, `"${text}"`);
            else
                near (v, expected, 1e-9, `"${text}"`);
        });
        await page.closeAll();
    });

    it ("a range the native side maps as log runs on a log taper: position 0.5 of 100..10000 is 1000 Hz", async () =>
    {
        const page = await openFixture (env);
        const v = await page.evaluate (() => { const p = window.fixture.quill.param ("midfreq"); p.setNorm (0.5); return p.value(); });
        near (v, 1000, 1e-6, "midfreq at 0.5");
        await page.closeAll();
    });
});

describe ("stage fitting", () =>
{
    const fits = [
        { width: 1551, height: 1226, scale: 1, margin: 51 },
        { width: 776, height: 613, scale: 0.5, margin: 25.5 },
        { width: 3102, height: 1226, scale: 1, margin: 51 },
    ];

    for (const c of fits)
    {
        it (`a ${c.width} x ${c.height} window shows the stage at scale ${c.scale}`, async () =>
        {
            const page = await openFixture (env, "", { width: c.width, height: c.height });
            const got = await page.evaluate (() =>
            {
                const el = document.getElementById ("stage");
                const r = el.getBoundingClientRect();
                const k = window.fixture.quill.stageScale();
                return { k, left: r.left + 45 * k, top: r.top + 8 * k, right: window.innerWidth - (r.left + 1494 * k),
                         w: el.style.width, h: el.style.height };
            });
            const sent = await takeSent (page);
            const sizes = invokes (sent, "setStageSize").map ((m) => m.payload.params);

            assert.equal (got.k, c.scale);
            near (got.top, c.margin, 1e-6, "top margin");
            const side = (c.width - 1551 * c.scale) / 2 + c.margin;
            near (got.left, side, 1e-6, "left margin");
            near (got.right, side, 1e-6, "right margin");
            assert.deepEqual ([got.w, got.h], ["1536px", "1183px"]);
            assert.deepEqual (sizes, [[1551, 1226]]);
            await page.closeAll();
        });
    }

    it ("setStageHeight fits again and reports the new view", async () =>
    {
        const page = await openFixture (env);
        await takeSent (page);
        await page.evaluate (() => window.fixture.quill.setStageHeight (1024));
        const sent = await takeSent (page);
        assert.deepEqual (invokes (sent, "setStageSize").map ((m) => m.payload.params), [[1551, 1118]]);
        assert.equal (await page.locator ("#stage").evaluate ((el) => el.style.height), "1075px");
        await page.closeAll();
    });
});

describe ("undo keys", () =>
{
    const presses = [
        { key: "Control+z", call: "undo" },
        { key: "Control+Shift+z", call: "redo" },
        { key: "Meta+z", call: "undo" },
        { key: "Meta+Shift+Z", call: "redo" },
        { key: "Control+y", call: null },
        { key: "z", call: null },
    ];

    it ("Ctrl/Cmd+Z undoes and Shift+Ctrl/Cmd+Z redoes; other keys call nothing", async () =>
    {
        const page = await openFixture (env);
        await takeSent (page);

        for (const { key, call } of presses)
        {
            await page.keyboard.press (key);
            const sent = await takeSent (page);
            const calls = [...invokes (sent, "undo"), ...invokes (sent, "redo")].map ((m) => m.payload.name);
            assert.deepEqual (calls, call ? [call] : [], key);
        }

        await page.closeAll();
    });

    it ("a field that stops the key keeps Ctrl+Z for its own text", async () =>
    {
        const page = await openFixture (env);
        await page.locator ("#entry").focus();
        await takeSent (page);
        await page.keyboard.press ("Control+z");
        assert.deepEqual (invokes (await takeSent (page), "undo"), []);
        await page.closeAll();
    });
});

describe ("switches, radio groups and help bubbles", () =>
{
    it ("a switch flips on click, Space and Enter, one change each", async () =>
    {
        const page = await openFixture (env);
        const sw = page.locator ("#hpf-switch");
        const state = () => sw.evaluate ((el) => [el.getAttribute ("role"), el.getAttribute ("aria-checked"), el.getAttribute ("aria-label"), window.fixture.drawn.hpf]);

        assert.deepEqual (await state(), ["switch", "false", "High-Pass", false]);
        await sw.click();
        assert.deepEqual (await state(), ["switch", "true", "High-Pass", true]);
        await sw.focus();
        await page.keyboard.press ("Space");
        assert.deepEqual (await state(), ["switch", "false", "High-Pass", false]);
        await page.keyboard.press ("Enter");
        assert.deepEqual (await state(), ["switch", "true", "High-Pass", true]);

        const values = (await takeSent (page)).filter ((m) => m.id === "__juce__togglehpf" && m.payload.eventType === "valueChanged");
        assert.deepEqual (values.map ((m) => m.payload.value), [true, false, true]);
        await page.closeAll();
    });

    it ("a radio group selects by click and keys and marks the current element", async () =>
    {
        const page = await openFixture (env);
        const stops = page.locator (".mode-stop");
        const checked = () => stops.evaluateAll ((els) => els.map ((el) => el.getAttribute ("aria-checked")));

        await stops.nth (2).click();
        assert.deepEqual (await checked(), ["false", "false", "true"]);
        assert.equal (await page.evaluate (() => window.fixture.drawn.mode), 2);

        await stops.nth (1).focus();
        await page.keyboard.press ("Enter");
        assert.deepEqual (await checked(), ["false", "true", "false"]);
        assert.equal (await page.evaluate (() => window.fixture.quill.param ("mode").value()), 1);
        await page.closeAll();
    });

    it ("help bubbles show their text as text, below near the top and above elsewhere", async () =>
    {
        const page = await openFixture (env);
        const bubble = page.locator (".quill-tip");

        await page.locator ("#tip-top").hover();
        await page.waitForSelector (".quill-tip.show");
        assert.equal (await bubble.textContent(), "Top <b>help</b>");
        assert.equal (await bubble.locator ("b").count(), 0);
        assert.ok (await bubble.evaluate ((el) => el.classList.contains ("below")));

        await page.locator ("#tip-low").hover();
        await page.waitForFunction (() => document.querySelector (".quill-tip").textContent === "Lower help");
        assert.ok (! await bubble.evaluate ((el) => el.classList.contains ("below")));
        const top = await bubble.evaluate ((el) => parseFloat (el.style.top));
        near (top, 600 + 122 - 10, 1e-6, "bubble top above the element");

        await page.mouse.down();
        assert.equal (await page.locator (".quill-tip.show").count(), 0, "a press hides it");
        await page.mouse.up();
        await page.closeAll();
    });

    it ("the UI state reads back as saved, and as {} when it is no JSON object", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate (async () =>
        {
            const { quill } = window.fixture;
            const empty = await quill.loadUiState();
            quill.saveUiState ({ drawer: true, size: 1.25 });
            const saved = await quill.loadUiState();
            await quill.native.setUiState ("{not json");
            const broken = await quill.loadUiState();
            await quill.native.setUiState ("[1, 2]");
            const array = await quill.loadUiState();
            return { empty, saved, broken, array };
        });
        assert.deepEqual (got, { empty: {}, saved: { drawer: true, size: 1.25 }, broken: {}, array: {} });
        await page.closeAll();
    });
});

describe ("stylesheet", () =>
{
    const style = (page, sel, prop) => page.locator (sel).first().evaluate ((el, p) => getComputedStyle (el)[p], prop);

    it ("the page stays transparent until the body is loaded, then fades in over 160 ms", async () =>
    {
        const page = await openFixture (env);
        const settlesAt = (v) => page.waitForFunction ((o) => getComputedStyle (document.body).opacity === o, v, { timeout: 10000 });
        await settlesAt ("1");
        await page.evaluate (() => document.body.classList.remove ("loaded"));
        await settlesAt ("0");
        assert.equal (await style (page, "body", "transitionDuration"), "0.16s");
    });

    it ("a closed drawer takes no input; drawer-out shows it lifted; drawer-open drops it; no-anim stops the slide", async () =>
    {
        const page = await openFixture (env);
        const hitAtDrawerControl = () => page.evaluate (() =>
        {
            const r = document.getElementById ("drawer-hit").getBoundingClientRect();
            return document.elementFromPoint (r.left + r.width / 2, r.top + r.height / 2)?.id ?? null;
        });
        const states = [
            { classes: [], visibility: "hidden", transform: "matrix(1, 0, 0, 1, 0, -215.04)" },
            { classes: ["drawer-out"], visibility: "visible", transform: "matrix(1, 0, 0, 1, 0, -215.04)" },
            { classes: ["drawer-out", "drawer-open"], visibility: "visible", transform: "none" },
        ];

        assert.equal (await style (page, "#drawer", "transitionDuration"), "0.28s");

        for (const s of states)
        {
            await page.evaluate ((classes) => { document.body.className = ["loaded", "no-anim", ...classes].join (" "); }, s.classes);
            assert.equal (await style (page, "#drawer", "visibility"), s.visibility, s.classes.join (" "));
            assert.equal (await style (page, "#drawer", "transform"), s.transform, s.classes.join (" "));
        }

        // Opened by classes, the drawer's own control sits under the pointer.
        assert.equal (await hitAtDrawerControl(), "drawer-hit");
        await page.evaluate (() => { document.body.className = "loaded no-anim"; });
        assert.notEqual (await hitAtDrawerControl(), "drawer-hit");
        assert.equal (await style (page, "#drawer", "transitionDuration"), "0s");
    });

    it ("labels and legends let the pointer through to the knob under them", async () =>
    {
        const page = await openFixture (env);
        const top = await page.evaluate (() =>
        {
            const label = document.getElementById ("drive-label");
            label.style.top = "390px";
            const r = label.getBoundingClientRect();
            return document.elementFromPoint (r.left + r.width / 2, r.top + r.height / 2).id;
        });
        assert.equal (top, "drive-knob");
    });

    it ("text is selectable only in the typed-value field", async () =>
    {
        const page = await openFixture (env);
        assert.equal (await style (page, "body", "userSelect"), "none");
        assert.equal (await style (page, ".label", "userSelect"), "none");
        assert.equal (await style (page, ".value-entry", "userSelect"), "text");
    });

    it ("a click shows no focus ring, keyboard focus does", async () =>
    {
        const page = await openFixture (env);
        await page.locator ("#hpf-switch").click();
        assert.equal (await style (page, "#hpf-switch", "boxShadow"), "none");

        await page.locator ("#freq-knob").focus();
        await page.keyboard.press ("Tab");
        assert.equal (await page.evaluate (() => document.activeElement.id), "hpf-switch");
        const ring = await style (page, "#hpf-switch", "boxShadow");
        assert.match (ring, /rgb\(247, 236, 210\) 0px 0px 0px 3px/);
        assert.match (ring, /rgb\(200, 32, 42\) 0px 0px 0px 6px/);
    });
});
