// Headless Chromium's view of the module's page at the editor's sizes: where the controls the
// window test clicks are, and Chromium's pictures of each state the test passes through.
//   node measure.mjs <page-folder> <out-folder>
// writes where.json and default.png, list.png, loaded.png, menu.png (864 x 683), wide.png and
// wide-menu.png (1080 x 854); the pointer stays where it clicked for the open list and menus,
// else it is off the controls.
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

const [folder, out] = process.argv.slice (2);
process.env.QUILL_PAGE_DIR = resolve (folder);

const { openEnvironment } = await import ("../../page/harness.mjs");
const { openPanel } = await import ("../../page/panel-helpers.mjs");

const PRESET = "Golden Hour";
const CHIP = "125%";

async function settled (page)
{
    // A change may start its transitions a frame later (a pop opens on the next frame), so
    // the running ones are looked for only after two frames, and the picture two after that.
    const frames = () => page.evaluate (() => new Promise ((done) => requestAnimationFrame (() => requestAnimationFrame (done))));
    await frames();
    await page.waitForFunction (() => document.getAnimations().every ((a) => a.playState !== "running"));
    await frames();
}

async function centre (locator)
{
    const b = await locator.boundingBox();

    if (! b)
        throw new Error ("not on screen: " + locator);

    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

const picture = async (page, name) => { await settled (page); await page.screenshot ({ path: join (out, name + ".png") }); };

const env = await openEnvironment();

try
{
    const page = await openPanel (env, { width: 864, height: 683 });
    await picture (page, "default");

    const where = {
        low: await centre (page.locator ('.knob[data-param="low"]')),
        presetName: await centre (page.locator (".display .name")),
        menu: await centre (page.locator ('.tb-btn[aria-label="Menu"]')),
    };

    await page.locator (".display .name").click();
    await picture (page, "list");
    const item = page.locator (".preset-list .item", { hasText: PRESET });
    where.presetItem = await centre (item);
    await item.click();
    await page.mouse.move (0, 0);
    await picture (page, "loaded");

    await page.locator ('.tb-btn[aria-label="Menu"]').click();
    await picture (page, "menu");
    where.chip = await centre (page.locator (".menu .chip", { hasText: CHIP }));

    // The substitute backend cannot resize a window; the viewport stands in for it.
    await page.keyboard.press ("Escape");
    await page.setViewportSize ({ width: 1080, height: 854 });
    await page.mouse.move (0, 0);
    await picture (page, "wide");

    // The size menu lights the chip of the window's width.
    const menu = page.locator ('.tb-btn[aria-label="Menu"]');
    where["wide-menu"] = await centre (menu);
    await menu.click();
    await picture (page, "wide-menu");
    where["wide-menu chips"] = await Promise.all ((await page.locator (".menu .chip").all()).map ((chip) => chip.boundingBox()));
    await page.keyboard.press ("Escape");
    await page.mouse.move (0, 0);

    if (page.errors.length)
        throw new Error ("page errors in Chromium: " + page.errors.join ("; "));

    writeFileSync (join (out, "where.json"), JSON.stringify (where, null, 2));
    await page.closeAll();
}
finally
{
    await env.close();
}
