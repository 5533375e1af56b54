// A full load asks only for files the module holds, each answered 200 with its MIME type,
// and raises no page error: on the runtime fixture always, on the real page once it exists.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { FIXTURES, openEnvironment, openPage, screenshot } from "./harness.mjs";
import { baseNameOf, extensionOf, mimeTypeForExtension } from "./server.mjs";
import { spyOnBackend } from "./panel-helpers.mjs";

let env;
before (async () => { env = await openEnvironment(); });
after (async () => { await env?.close(); });

const fixtureFiles = new Set (readdirSync (FIXTURES));

// Loads a page and records every request with its answer.
async function fullLoad (path, ready)
{
    const seen = [];
    const failed = [];
    const page = await openPage (env, null);

    page.on ("response", (r) => seen.push ({ url: r.url(), status: r.status(), type: r.headers()["content-type"], source: r.headers()["x-quill-source"] }));
    page.on ("requestfailed", (r) => failed.push (r.url()));
    await page.goto (env.url + path);
    await page.waitForFunction (ready, null, { timeout: 15000 });
    await page.waitForLoadState ("networkidle");
    return { page, seen, failed };
}

function checkAnswers ({ seen, failed, page }, { allowFixtures })
{
    assert.deepEqual (failed, [], "no request failed");
    assert.deepEqual (page.errors, [], "no page error");
    assert.ok (seen.length > 0);

    for (const r of seen)
    {
        const name = baseNameOf (new URL (r.url).pathname);
        assert.equal (r.status, 200, r.url);
        assert.equal (r.type, mimeTypeForExtension (extensionOf (name)), r.url);

        if (r.source === "fixture")
            assert.ok (allowFixtures && fixtureFiles.has (name), `${name} is not in the module`);
        else
            assert.ok (env.moduleFiles.has (name), `${name} is not in the module`);
    }
}

const names = (seen) => new Set (seen.map ((r) => baseNameOf (new URL (r.url).pathname)));

describe ("full load", () =>
{
    it ("the runtime fixture loads the runtime, its library, the stylesheet and all three faces from the module", async () =>
    {
        const load = await fullLoad ("/fixture.html", () => window.fixture && window.fixture.started === true);
        checkAnswers (load, { allowFixtures: true });

        const loaded = names (load.seen);

        for (const name of ["style.css", "params.js", "quill-dev.js", "quill.js", "quill-presets.js", "index.js",
                            "check_native_interop.js", "presets.json",
                            "josefin-sans-400.woff2", "josefin-sans-600.woff2", "josefin-sans-700.woff2"])
            assert.ok (loaded.has (name), name + " was requested");

        const faces = await load.page.evaluate (() =>
            [...document.fonts].filter ((f) => f.family.replace (/"/g, "") === "Josefin Sans")
                               .map ((f) => f.weight + ":" + f.status).sort());
        assert.deepEqual (faces, ["400:loaded", "600:loaded", "700:loaded"]);

        await screenshot (load.page, "fixture");
        await load.page.closeAll();
    });

    it ("the alignment overlay is served from the module when asked for", async () =>
    {
        const load = await fullLoad ("/fixture.html?align", () => typeof window.quillAlign === "object");
        checkAnswers (load, { allowFixtures: true });
        assert.ok (names (load.seen).has ("quill-align.js"));
        await load.page.closeAll();
    });

    it ("the real page loads everything it asks for from the module and fades in", async (t) =>
    {
        if (! env.hasRealPage)
        {
            t.skip ("the page document is not in the module yet");
            return;
        }

        const load = await fullLoad ("/", () => document.body && document.body.classList.contains ("loaded"));
        checkAnswers (load, { allowFixtures: false });
        await screenshot (load.page, "page");
        await load.page.closeAll();
    });

    it ("on the real page a key press on each knob is one drag bracket, and Ctrl+Z undoes", async (t) =>
    {
        if (! env.hasRealPage)
        {
            t.skip ("the page document is not in the module yet");
            return;
        }

        const page = await openPage (env, "/", { init: spyOnBackend });
        await page.waitForFunction (() => document.body && document.body.classList.contains ("loaded"), null, { timeout: 15000 });
        const knobs = page.locator (".knob:visible");
        const count = await knobs.count();
        assert.ok (count >= 6, `${count} knobs on the body`);

        await page.evaluate (() => window.sent.splice (0));

        for (let i = 0; i < count; ++i)
        {
            await knobs.nth (i).focus();
            await page.keyboard.press ("ArrowUp");
        }

        const sent = await page.evaluate (() => window.sent.splice (0));
        const of = (type) => sent.filter ((m) => m.id.startsWith ("__juce__slider") && m.payload && m.payload.eventType === type).length;
        assert.deepEqual ([of ("sliderDragStarted"), of ("sliderDragEnded")], [count, count]);

        await page.keyboard.press ("Control+z");
        const undo = (await page.evaluate (() => window.sent.splice (0))).filter ((m) => m.id === "__juce__invoke" && m.payload.name === "undo");
        assert.equal (undo.length, 1);
        assert.deepEqual (page.errors, []);
        await page.closeAll();
    });
});

