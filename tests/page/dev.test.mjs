// The development shims: the substitute backend's undo history, presets and events,
// its absence inside the plug-in, and the alignment overlay.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { PROJECT_VERSION } from "./stage.mjs";
import { openEnvironment, openFixture, openPage, screenshot, sleep } from "./harness.mjs";

let env;
before (async () => { env = await openEnvironment(); });
after (async () => { await env?.close(); });

const near = (actual, expected, what) => assert.ok (Math.abs (actual - expected) < 1e-6, `${what}: ${actual} is not ${expected}`);

describe ("substitute undo history", () =>
{
    it ("undo, a new edit, then redo leaves the new edit: a new snapshot empties the redo list", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate (async () =>
        {
            const { quill } = window.fixture;
            const drive = quill.param ("drive");
            drive.set (0.3);
            drive.set (0.6);
            await quill.native.undo();
            const undone = drive.value();
            drive.set (0.9);
            await quill.native.redo();
            const redone = drive.value();
            await quill.native.undo();
            return { undone, redone, last: drive.value() };
        });
        assert.deepEqual (got, { undone: 0.3, redone: 0.9, last: 0.3 });
    });

    it ("a drag records one snapshot however many values it sends; a gesture without a change records none", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate (async () =>
        {
            const { quill } = window.fixture;
            // The next "levels" event, however long a loaded machine takes to send it.
            let waiting = null;
            quill.levels ((e) => { waiting?.(e.canUndo); waiting = null; });
            const nextCanUndo = () => new Promise ((r) => { waiting = r; });
            const drive = quill.param ("drive");

            drive.begin();
            drive.end();
            const afterEmpty = await nextCanUndo();

            drive.begin();
            for (const n of [0.3, 0.4, 0.5, 0.6, 0.7])
                drive.setNorm (n);
            drive.end();

            await quill.native.undo();
            const undone = drive.value();
            return { afterEmpty, undone, canUndo: await nextCanUndo() };
        });
        assert.deepEqual (got, { afterEmpty: false, undone: 0.25, canUndo: false });
    });
});

describe ("substitute presets", () =>
{
    it ("a preset load sets left-out values to their defaults, keeps bypass and bumps the serial", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate (async () =>
        {
            const { quill } = window.fixture;
            const serial = () => new Promise ((r) => { const off = quill.levels ((e) => { r (e.preset); }); void off; });
            quill.param ("bypass").set (true);
            quill.param ("hpf").set (true);
            quill.param ("drive").set (0.9);
            const before = await serial();
            const list = await quill.native.loadPreset ("factory", "Default");
            return {
                before, after: await serial(), current: list.current,
                drive: quill.param ("drive").value(), hpf: quill.param ("hpf").value(), bypass: quill.param ("bypass").value(),
            };
        });
        assert.deepEqual (got, { before: 0, after: 1, current: { kind: "factory", name: "Default" }, drive: 0.25, hpf: false, bypass: true });
    });

    it ("loading a name that does not exist changes nothing and still answers the list", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate (async () =>
        {
            const { quill } = window.fixture;
            quill.param ("drive").set (0.7);
            const before = await quill.native.presets();
            const answer = await quill.native.loadPreset ("factory", "No Such Preset");
            return { same: JSON.stringify (before) === JSON.stringify (answer), drive: quill.param ("drive").value() };
        });
        assert.deepEqual (got, { same: true, drive: 0.7 });
    });

    it ("the list completes every value outside the keep list, in the processor's shape", async () =>
    {
        const page = await openFixture (env);
        const list = await page.evaluate (() => window.fixture.quill.native.presets());
        assert.deepEqual (Object.keys (list), ["factory", "user", "current", "keep", "version"]);
        assert.equal (list.version, PROJECT_VERSION);
        assert.deepEqual (list.keep, ["bypass"]);
        assert.ok (list.factory.length > 0);
        const defaults = list.factory.find ((p) => p.name === "Default") || list.factory[0];
        assert.deepEqual (Object.keys (defaults.values).sort(),
                          ["curve", "drive", "high", "hpf", "hpffreq", "low", "lpf", "lpffreq", "mid", "midfreq", "mix", "mode", "output"]);
        assert.equal (typeof defaults.values.curve, "string");
        assert.equal (typeof defaults.values.hpf, "boolean");
    });

    it ("saving strips forbidden characters, replaces a name at the end of the list and survives a reload", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate (async () =>
        {
            const { native } = window.fixture.quill;
            const a = await native.savePreset ("  Bass/Line*Two  ");
            await native.savePreset ("Other");
            const b = await native.savePreset ("BassLineTwo");
            const long = await native.savePreset ("x".repeat (70));
            const empty = await native.savePreset ('\\/:*?"<>|');
            return { a: a.saved, order: b.user.map ((p) => p.name), category: b.user[0].category,
                     long: long.saved.length, empty: empty.saved, current: b.current };
        });
        assert.deepEqual (got, { a: "BassLineTwo", order: ["Other", "BassLineTwo"], category: "User",
                                 long: 64, empty: "", current: { kind: "user", name: "BassLineTwo" } });

        await page.reload();
        await page.waitForFunction (() => window.fixture && window.fixture.started === true);
        const names = await page.evaluate (async () => (await window.fixture.quill.native.presets()).user.map ((p) => p.name));
        assert.deepEqual (names, ["Other", "BassLineTwo", "x".repeat (64)]);
    });

    it ("deleting the current user preset makes the first factory preset current", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate (async () =>
        {
            const { native } = window.fixture.quill;
            await native.savePreset ("Doomed");
            const list = await native.deletePreset ("Doomed");
            return { user: list.user.length, current: list.current, first: list.factory[0].name };
        });
        assert.deepEqual (got, { user: 0, current: { kind: "factory", name: got.first }, first: got.first });
    });

    it ("defaults are the normalised positions of the parameters' defaults", async () =>
    {
        const page = await openFixture (env);
        const d = await page.evaluate (() => window.fixture.quill.native.defaults());
        const expected = { low: 0.5, midfreq: 0.5, drive: 0.25, mix: 1, hpffreq: Math.log (4) / Math.log (25),
                           lpffreq: Math.log (6) / Math.log (10), output: 0.5, hpf: 0, bypass: 0, curve: 0, mode: 0 };

        assert.equal (Object.keys (d).length, 14);

        for (const [id, v] of Object.entries (expected))
            near (d[id], v, id);
    });
});

describe ("substitute events", () =>
{
    it ("answers arrive after the call has returned", async () =>
    {
        const page = await openFixture (env);
        const got = await page.evaluate (async () =>
        {
            const { backend } = window.__JUCE__;
            let answered = false;
            backend.addEventListener ("__juce__complete", (e) => { if (e.promiseId === 9999) answered = true; });
            backend.emitEvent ("__juce__invoke", { name: "getUiState", params: [], resultId: 9999 });
            const synchronous = answered;
            for (let i = 0; i < 500 && ! answered; ++i)
                await new Promise ((r) => setTimeout (r, 10));
            return [synchronous, answered];
        });
        assert.deepEqual (got, [false, true]);
    });

    it ("?still holds the fake input level at 0.11", async () =>
    {
        const page = await openFixture (env, "?still");
        const levels = await page.evaluate (() => new Promise ((r) =>
        {
            const seen = [];
            window.fixture.quill.levels ((e) => { seen.push (e.in); if (seen.length === 4) r (seen); });
        }));
        assert.deepEqual (levels, [0.11, 0.11, 0.11, 0.11]);
    });
});

describe ("inside the plug-in", () =>
{
    // What the framework has installed before the page's scripts run.
    const nativeBackend = () =>
    {
        window.__JUCE__ = {
            initialisationData: { __juce__platform: ["windows"], __juce__functions: [], __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] },
            backend: { addEventListener: () => ["x", 0], removeEventListener() {}, emitEvent() {}, emitByBackend() {} },
            postMessage() {},
            native: true,
        };
    };

    it ("quill-dev.js defines nothing when the backend is there, but still loads the overlay on ?align", async () =>
    {
        const page = await openPage (env, "/fixture.html?align", { init: nativeBackend });
        await page.waitForFunction (() => typeof window.quillAlign === "object");
        const got = await page.evaluate (() => ({ native: window.__JUCE__.native, sliders: window.__JUCE__.initialisationData.__juce__sliders.length }));
        assert.deepEqual (got, { native: true, sliders: 0 });
        assert.deepEqual (page.errors, []);
        await page.closeAll();
    });
});

describe ("alignment overlay", () =>
{
    it ("measures the parts and reports a near miss and an off-axis part", async () =>
    {
        const page = await openFixture (env, "?align");
        await page.evaluate (() =>
        {
            const controls = document.getElementById ("controls");
            const add = (text, x, y) =>
            {
                const el = document.createElement ("div");
                el.className = "legend";
                el.textContent = text;
                el.style.left = x + "px";
                el.style.top = y + "px";
                controls.appendChild (el);
            };
            add ("One", 400, 700);
            add ("Two", 403, 760);
            add ("Mid", 771, 800);
        });
        await page.waitForFunction (() => document.querySelector ("#stage svg.quill-align"));
        const got = await page.evaluate (() => ({ report: window.quillAlign.report(), data: window.quillAlign.data() }));

        assert.equal (got.data.axes[0].x, 768);
        assert.ok (got.data.parts.some ((p) => p.name === "legend \"One\""));

        for (const heading of ["AXES", "ON-AXIS PARTS OFF CENTRE", "MIRROR PAIRS", "MIRRORED COLUMNS", "NEAR MISSES (1-8 px apart)", "UNEVEN RHYTHM"])
            assert.ok (got.report.includes (heading), heading);

        const nearMisses = got.report.split ("NEAR MISSES")[1].split ("UNEVEN RHYTHM")[0];
        assert.match (nearMisses, /legend "One" \/ legend "Two": 3\.0 px in x/);
        const offAxis = got.report.split ("ON-AXIS PARTS OFF CENTRE")[1].split ("MIRROR PAIRS")[0];
        assert.match (offAxis, /legend "Mid": 3\.0 px off x 768\.0/);

        await page.keyboard.press ("g");
        assert.equal (await page.locator ("#stage svg.quill-align").evaluate ((el) => el.style.display), "none");
        await page.keyboard.press ("g");
        await screenshot (page, "align-overlay");
    });
});
