// Screenshots of the page for review, saved as test artefacts: the default window with the
// drawer closed and open, every window size, the preset list, the menu, bypassed and side B.
// Each also checks that the stage fills its window as the editor sizes it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openEnvironment, screenshot } from "./harness.mjs";
import { openPanel, setValue } from "./panel-helpers.mjs";

let env;
before (async () => { env = await openEnvironment(); });
after (async () => { await env?.close(); });

// The editor keeps the page's aspect ratio: 1551 x 1226 stage pixels at each width.
const WINDOWS = [
    { name: "size-75", width: 648, height: 512 },
    { name: "size-100", width: 864, height: 683 },
    { name: "size-125", width: 1080, height: 854 },
    { name: "size-150", width: 1296, height: 1024 },
];
const DEFAULT = WINDOWS[1];

async function settled (page)
{
    // Popovers and the drawer finish their transitions; the lit knobs have drawn.
    await page.waitForFunction (() => document.getAnimations().every ((a) => a.playState !== "running"));
    await page.evaluate (() => new Promise ((done) => requestAnimationFrame (() => requestAnimationFrame (done))));
}

async function check (page, { width })
{
    const fit = await page.evaluate (async () =>
    {
        const q = await import ("/quill/quill.js");
        const body = document.querySelector (".chassis").getBoundingClientRect();
        return { scale: q.stageScale(), left: body.left };
    });
    const scale = width / 1551;
    assert.ok (Math.abs (fit.scale - scale) < 1e-3, `scale ${fit.scale}, not ${scale}`);
    // The content box starts 45 stage px into the body art and is framed by 51 stage px.
    assert.ok (Math.abs ((fit.left + 45 * fit.scale) - 51 * fit.scale) < 1, `content box edge at ${fit.left + 45 * fit.scale}`);
    assert.deepEqual (page.errors, []);
}

describe ("screenshots", () =>
{
    for (const w of WINDOWS)
    {
        it (`the ${w.width} x ${w.height} window shows the whole panel`, async () =>
        {
            const page = await openPanel (env, { width: w.width, height: w.height });
            await settled (page);
            await check (page, w);
            await screenshot (page, w.name);
            await page.closeAll();
        });
    }

    const states = [
        { name: "drawer-closed", ui: {} },
        { name: "drawer-open", ui: { drawer: true } },
        { name: "preset-list", ui: {}, act: (page) => page.locator (".display .name").click() },
        { name: "menu", ui: { size: 1 }, act: (page) => page.locator ('.tb-btn[aria-label="Menu"]').click() },
        { name: "bypassed", ui: {}, act: (page) => setValue (page, "bypass", true) },
        {
            name: "side-b",
            ui: { drawer: true },
            act: async (page) =>
            {
                await page.locator ('.tb-btn[aria-label="A/B compare"]').click();
                await setValue (page, "drive", 0.7);
                await setValue (page, "hpf", true);
                await setValue (page, "mode", 2);
            },
        },
    ];

    for (const s of states)
    {
        it (`the default window: ${s.name}`, async () =>
        {
            const page = await openPanel (env, { ui: s.ui, width: DEFAULT.width, height: DEFAULT.height });
            await s.act?.(page);
            await page.mouse.move (0, 0);
            await settled (page);
            await check (page, DEFAULT);
            await screenshot (page, s.name);
            await page.closeAll();
        });
    }
});
