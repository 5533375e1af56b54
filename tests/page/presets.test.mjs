// The preset model on the substitute backend: the edited lamp's tolerance, A/B, stepping
// with wrap-around and refetching when the preset serial changes.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { frames, invokes, openEnvironment, openFixture, sleep, takeSent } from "./harness.mjs";

let env;
before (async () => { env = await openEnvironment(); });
after (async () => { await env?.close(); });

// Makes a model on the page (window.m) and waits for its first list.
async function withModel (page)
{
    await page.evaluate (async () =>
    {
        window.changes = 0;
        window.m = window.fixture.presetModel ({ onChange: () => { window.changes += 1; } });
        await window.m.ready;
    });
    await frames (page);
}

const edited = async (page) => { await frames (page); return page.evaluate (() => window.m.model.edited); };

describe ("edited lamp", () =>
{
    const cases = [
        { name: "drive 0.2502 against a stored 0.25 is not edited", id: "drive", value: 0.2502, edited: false },
        { name: "drive 0.2512 against a stored 0.25 is edited", id: "drive", value: 0.2512, edited: true },
        { name: "1000.9 Hz against 1000 Hz is not edited", id: "midfreq", value: 1000.9, edited: false },
        { name: "1001.5 Hz against 1000 Hz is edited", id: "midfreq", value: 1001.5, edited: true },
        { name: "another drive mode is edited", id: "mode", value: 2, edited: true },
        { name: "a flipped filter switch is edited", id: "hpf", value: true, edited: true },
        { name: "the kept bypass never lights the lamp", id: "bypass", value: true, edited: false },
    ];

    for (const c of cases)
    {
        it (c.name, async () =>
        {
            const page = await openFixture (env);
            await withModel (page);
            await page.evaluate (() => window.m.load ("factory", window.m.model.factory[0].name));
            assert.equal (await edited (page), false, "a freshly loaded preset is not edited");

            await page.evaluate (({ id, value }) => window.fixture.quill.param (id).set (value), c);
            assert.equal (await edited (page), c.edited);
            assert.deepEqual (page.errors, []);
        });
    }

    it ("a preset that is not in its list never reads edited", async () =>
    {
        const page = await openFixture (env);
        await withModel (page);
        await page.evaluate (() => { window.m.model.current = { kind: "user", name: "Gone" }; window.fixture.quill.param ("drive").set (0.9); });
        assert.equal (await edited (page), false);
    });
});

describe ("A/B", () =>
{
    it ("the first switch copies the sound, later switches send the other slot", async () =>
    {
        const page = await openFixture (env);
        await withModel (page);
        const drive = (v) => page.evaluate ((x) => window.fixture.quill.param ("drive").set (x), v);
        const driveNow = () => page.evaluate (() => window.fixture.quill.param ("drive").value());
        const toggle = async () =>
        {
            await takeSent (page);
            await page.evaluate (() => window.m.toggleAB());
            await sleep (30);
            await frames (page);
            const sent = invokes (await takeSent (page), "applyValues");
            return { side: await page.evaluate (() => window.m.model.ab.side), sent: sent.map ((m) => m.payload.params[0]) };
        };

        await drive (0.3);
        const first = await toggle();
        assert.equal (first.side, "B");
        assert.deepEqual (first.sent, [], "the first visit to B sends nothing");
        assert.equal (await page.evaluate (() => window.m.model.ab.B.drive), 0.3);

        await drive (0.7);
        const back = await toggle();
        assert.equal (back.side, "A");
        assert.equal (back.sent.length, 1);
        assert.equal (back.sent[0].drive, 0.3, "A's set goes out");
        assert.ok (! ("bypass" in back.sent[0]), "kept ids are not part of a slot");
        assert.equal (await driveNow(), 0.3, "and is heard");

        const again = await toggle();
        assert.equal (again.side, "B");
        assert.equal (again.sent[0].drive, 0.7, "B kept what was heard on it");
        assert.equal (await driveNow(), 0.7);
    });

    it ("copyAB overwrites the other slot, and the next switch recalls that copy", async () =>
    {
        const page = await openFixture (env);
        await withModel (page);
        await page.evaluate (() => { window.m.model.ab.B = { drive: 0.9 }; window.fixture.quill.param ("drive").set (0.45); });
        await page.evaluate (() => window.m.copyAB());
        assert.equal (await page.evaluate (() => window.m.model.ab.B.drive), 0.45);

        await page.evaluate (() => window.fixture.quill.param ("drive").set (0.6));
        await takeSent (page);
        await page.evaluate (() => window.m.toggleAB());
        const sent = invokes (await takeSent (page), "applyValues");
        assert.equal (sent.length, 1);
        assert.equal (sent[0].payload.params[0].drive, 0.45);
    });

    it ("a saved A/B state is used as it is", async () =>
    {
        const page = await openFixture (env);
        const same = await page.evaluate (() =>
        {
            const ab = { side: "B", A: { drive: 0.1 }, B: null };
            return window.fixture.presetModel ({ ab }).model.ab === ab;
        });
        assert.equal (same, true);
    });
});

describe ("stepping", () =>
{
    it ("steps wrap from the last user preset to the first factory one and back", async () =>
    {
        const page = await openFixture (env);
        await withModel (page);
        const got = await page.evaluate (async () =>
        {
            const m = window.m;
            const at = () => m.model.current.kind + ":" + m.model.current.name;
            await m.save ("First Mine");
            await m.save ("Second Mine");
            const saved = at();
            await m.step (1);
            const wrapped = at();
            await m.step (-1);
            const back = at();
            await m.step (-1);
            const before = at();
            await m.step (2);
            return { saved, wrapped, back, before, after: at(), first: "factory:" + m.model.factory[0].name };
        });

        assert.equal (got.saved, "user:Second Mine");
        assert.equal (got.wrapped, got.first);
        assert.equal (got.back, "user:Second Mine");
        assert.equal (got.before, "user:First Mine");
        assert.equal (got.after, got.first);
    });

    it ("a current preset missing from the list steps to the first entry", async () =>
    {
        const page = await openFixture (env);
        await withModel (page);
        const got = await page.evaluate (async () =>
        {
            window.m.model.current = { kind: "user", name: "Gone" };
            await window.m.step (-1);
            return [window.m.model.current.name, window.m.model.factory[0].name];
        });
        assert.equal (got[0], got[1]);
    });

    it ("save answers the saved name, or the empty text when nothing was saved", async () =>
    {
        const page = await openFixture (env);
        await withModel (page);
        const got = await page.evaluate (async () => [await window.m.save ("  Keeper  "), await window.m.save (" /*? ")]);
        assert.deepEqual (got, ["Keeper", ""]);
    });
});

describe ("levels", () =>
{
    it ("an unchanged serial never refetches; a new one refetches once", async () =>
    {
        const page = await openFixture (env);
        await withModel (page);
        await takeSent (page);
        await sleep (250);
        const quiet = invokes (await takeSent (page), "presets").length;

        // Load behind the model's back: only the serial tells it.
        await page.evaluate (() => window.fixture.quill.native.loadPreset ("factory", window.m.model.factory[1].name));
        let refetched = 0;
        for (let i = 0; i < 250 && refetched === 0; ++i)
        {
            await sleep (20);
            refetched += invokes (await takeSent (page), "presets").length;
        }
        await sleep (250);
        refetched += invokes (await takeSent (page), "presets").length;

        assert.equal (quiet, 0);
        assert.equal (refetched, 1);
        assert.equal (await page.evaluate (() => window.m.model.current.name),
                      await page.evaluate (() => window.m.model.factory[1].name));
    });

    it ("canUndo and canRedo follow the events", async () =>
    {
        const page = await openFixture (env);
        await withModel (page);
        assert.deepEqual (await page.evaluate (() => [window.m.model.canUndo, window.m.model.canRedo]), [false, false]);

        await page.evaluate (() => window.fixture.quill.param ("drive").set (0.8));
        await page.waitForFunction (() => window.m.model.canUndo === true);
        await page.evaluate (() => window.m.undo());
        await page.waitForFunction (() => window.m.model.canUndo === false && window.m.model.canRedo === true);
    });
});

describe ("the editor's preset at load", () =>
{
    const cases = [
        { name: "a serial the first event repeats refetches nothing", serial: 0, refetches: 0 },
        { name: "a serial the host moved on from before the first event refetches once, at that event", serial: -1, refetches: 1 },
    ];

    for (const c of cases)
    {
        it (c.name + "; the editor's current preset is the model's until the list comes", async () =>
        {
            const page = await openFixture (env);
            await takeSent (page);
            const got = await page.evaluate (async (serial) =>
            {
                const { quill, presetModel } = window.fixture;
                window.__JUCE__.initialisationData.quillEditor = [{ preset: { kind: "user", name: "Mine" }, presetSerial: serial }];
                window.m = presetModel();
                const first = { ...window.m.model.current };
                await window.m.ready;
                await new Promise ((done) => { let n = 0; quill.levels (() => { if (++n === 3) done(); }); });
                return first;
            }, c.serial);

            assert.deepEqual (got, { kind: "user", name: "Mine" });
            assert.equal (invokes (await takeSent (page), "presets").length, 1 + c.refetches);
        });
    }
});
