// Where headless Chromium puts the controls that the X input test presses, at the editor's
// default size, with the drawer open.
//   node measure_input.mjs <page-folder> <out-file>
import { writeFileSync } from "node:fs";
import { resolve } from "node:path";

const [folder, out] = process.argv.slice (2);
process.env.QUILL_PAGE_DIR = resolve (folder);

const { openEnvironment } = await import ("../../page/harness.mjs");
const { openPanel } = await import ("../../page/panel-helpers.mjs");

async function centre (locator)
{
    const b = await locator.boundingBox();

    if (! b)
        throw new Error ("not on screen: " + locator);

    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

const env = await openEnvironment();

try
{
    const page = await openPanel (env, { width: 864, height: 683, ui: { drawer: true } });
    const where = {
        low: await centre (page.locator ('.knob[data-param="low"]')),
        plaque: await centre (page.locator (".tab-hit")),
        mode: await centre (page.locator ('[role="slider"][aria-label="Drive Mode"]')),
        presetName: await centre (page.locator (".display .name")),
    };

    writeFileSync (out, JSON.stringify (where, null, 2));
    await page.closeAll();
}
finally
{
    await env.close();
}
