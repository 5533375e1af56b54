// The lit rotor on 16 x 16 fixture pictures drawn 1 : 1 (size 8 at density 2), so every
// output pixel can be checked against the albedo and light it came from.
//   lit-grid: albedo (8 + 15x, 8 + 15y, 100 + 10 ((x + y) mod 8)), opaque; light bytes by
//             column band: x 0-3 100, 4-7 200, 8-11 0, 12-15 255.
//   lit-mark: a transparent albedo with an opaque 4 x 4 block at x 6-9, y 1-4; light 100.
//   lit-nolight: an albedo without its light map.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openEnvironment, openPage } from "./harness.mjs";

const N = 16;

let env;
before (async () => { env = await openEnvironment(); });
after (async () => { await env?.close(); });

async function openLit()
{
    const page = await openPage (env, "/lit.html");
    const requests = [];
    page.on ("request", (r) => requests.push (new URL (r.url()).pathname));
    page.requests = requests;
    await page.waitForFunction (() => window.litReady === true);
    return page;
}

// Makes a rotor (window.rotors[name]), optionally turns it, and answers its pixels.
async function rotor (page, name, base, { size = 8, angle = null } = {})
{
    return page.evaluate (async ({ name, base, size, angle }) =>
    {
        const { lit } = window;
        window.rotors = window.rotors || {};
        const r = await lit.litRotor (lit.host, base, { cx: 50, cy: 50, size });
        window.rotors[name] = r;

        if (angle !== null)
        {
            r.set (angle);
            await lit.frames();
        }

        return { side: r.el.width, pixels: lit.pixels (r.el) };
    }, { name, base, size, angle });
}

const albedo = (x, y) => [8 + 15 * x, 8 + 15 * y, 100 + 10 * ((x + y) % 8)];
const gainByte = (x) => [100, 200, 0, 255][Math.floor (x / 4)];
const at = (pixels, x, y) => pixels.slice (4 * (y * N + x), 4 * (y * N + x) + 4);

function alphaCentroid (pixels)
{
    let sum = 0;
    let sx = 0;
    let sy = 0;

    for (let y = 0; y < N; ++y)
        for (let x = 0; x < N; ++x)
        {
            const a = at (pixels, x, y)[3];
            sum += a;
            sx += a * x;
            sy += a * y;
        }

    return { x: sx / sum, y: sy / sum };
}

describe ("lit rotor pixels", () =>
{
    it ("at 0 degrees each pixel is its albedo times its own gain; the last row and column are clear", async () =>
    {
        const page = await openLit();
        const { side, pixels } = await rotor (page, "grid", "lit-grid");
        assert.equal (side, N, "8 stage px at density 2 make a 16 px canvas");

        const bands = [
            { name: "gain byte 100 leaves the colour as it is", x: 1 },
            { name: "gain byte 200 doubles it, up to 255", x: 6 },
            { name: "gain byte 0 makes it black but keeps it opaque", x: 9 },
            { name: "gain byte 255 multiplies by 2.55", x: 13 },
        ];

        for (const { name, x } of bands)
            for (const y of [0, 7, 14])
            {
                const expected = albedo (x, y).map ((c) => Math.min (255, Math.round (c * gainByte (x) / 100)));
                const got = at (pixels, x, y);
                assert.ok (expected.every ((c, i) => Math.abs (c - got[i]) <= 1), `${name}: at (${x}, ${y}) ${got} is not ${expected}`);
                assert.equal (got[3], 255, `${name}: alpha at (${x}, ${y})`);
            }

        for (let i = 0; i < N; ++i)
        {
            assert.equal (at (pixels, N - 1, i)[3], 0, `last column, row ${i}`);
            assert.equal (at (pixels, i, N - 1)[3], 0, `last row, column ${i}`);
        }

        assert.deepEqual (page.errors, []);
        await page.closeAll();
    });

    it ("at 180 degrees the albedo is turned about the centre while each pixel keeps its own light", async () =>
    {
        const page = await openLit();
        const { pixels } = await rotor (page, "grid", "lit-grid", { angle: 180 });

        for (const [x, y] of [[1, 1], [2, 9], [6, 3], [7, 12], [13, 5], [14, 14]])
        {
            const expected = albedo (N - 1 - x, N - 1 - y).map ((c) => Math.min (255, Math.round (c * gainByte (x) / 100)));
            const got = at (pixels, x, y);
            assert.ok (expected.every ((c, i) => Math.abs (c - got[i]) <= 1), `at (${x}, ${y}) ${got} is not ${expected}`);
        }

        await page.closeAll();
    });

    const turns = [
        { angle: 90, name: "90 degrees carry a mark at the top to the right", x: [11, 14], y: [6, 9] },
        { angle: -90, name: "-90 degrees carry it to the left", x: [1, 4], y: [6, 9] },
        { angle: 180, name: "180 degrees carry it to the bottom", x: [6, 9], y: [11, 14] },
    ];

    for (const c of turns)
    {
        it (`turning is clockwise: ${c.name}, under a light that stays`, async () =>
        {
            const page = await openLit();
            const { pixels } = await rotor (page, "mark", "lit-mark", { angle: c.angle });
            const centre = alphaCentroid (pixels);
            assert.ok (centre.x >= c.x[0] && centre.x <= c.x[1] + 1, `centre x ${centre.x}`);
            assert.ok (centre.y >= c.y[0] && centre.y <= c.y[1] + 1, `centre y ${centre.y}`);
            await page.closeAll();
        });
    }

    it ("at 45 degrees the corners, whose source lies outside the albedo, are clear", async () =>
    {
        const page = await openLit();
        const { pixels } = await rotor (page, "grid", "lit-grid", { angle: 45 });

        for (const [x, y] of [[0, 0], [N - 1, 0], [0, N - 1], [N - 1, N - 1], [1, 0], [0, 1]])
            assert.equal (at (pixels, x, y)[3], 0, `corner pixel (${x}, ${y})`);

        assert.equal (at (pixels, 7, 7)[3], 255, "the centre stays opaque");
        await page.closeAll();
    });
});

describe ("lit rotor drawing", () =>
{
    it ("draws only for a new angle, at most once a frame, and shows the last angle set", async () =>
    {
        const page = await openLit();
        await rotor (page, "a", "lit-grid");
        // Sets the angles within one task, so within one frame, and counts the drawings.
        const drawsAfter = (angles) => page.evaluate (async (list) =>
        {
            const { lit } = window;
            const before = lit.counts.put;
            list.forEach ((deg) => window.rotors.a.set (deg));
            await lit.frames();
            return lit.counts.put - before;
        }, angles);

        assert.equal (await drawsAfter ([0]), 0, "the angle drawn last draws nothing");
        assert.equal (await drawsAfter ([360]), 1, "another angle is drawn, even one that looks the same");
        assert.equal (await drawsAfter ([9, 18, 27, 36, 45, 54, 63, 72, 81, 90]), 1, "ten calls in one frame draw once");

        const last = await page.evaluate (() => window.lit.pixels (window.rotors.a.el));
        const { pixels: direct } = await rotor (page, "b", "lit-grid", { angle: 90 });
        assert.deepEqual (last, direct, "the one drawing shows the last angle");
        await page.closeAll();
    });

    it ("one base loads its pair once; one size scales it once, another size scales it again", async () =>
    {
        const page = await openLit();
        const reads = () => page.evaluate (() => window.lit.counts.get);
        const loads = () => page.requests.filter ((p) => p.endsWith ("lit-grid-albedo.webp") || p.endsWith ("lit-grid-light.png")).length;

        await rotor (page, "a", "lit-grid");
        assert.equal (await reads(), 2, "albedo and light scaled once each");
        assert.equal (loads(), 2, "and fetched once each");

        await rotor (page, "b", "lit-grid");
        assert.equal (await reads(), 2, "the same size shares the scaled pair");

        await rotor (page, "c", "lit-grid", { size: 6 });
        assert.equal (await reads(), 4, "another size scales both pictures again");
        assert.equal (loads(), 2, "from the pictures already loaded");
        await page.closeAll();
    });

    it ("a pair that cannot be loaded rejects with the picture's path, keeps its empty canvas and is never retried", async () =>
    {
        const page = await openLit();
        const attempt = () => page.evaluate (async () =>
        {
            const { lit } = window;
            const before = lit.host.querySelectorAll ("canvas.lit").length;

            try
            {
                await lit.litRotor (lit.host, "lit-nolight", { cx: 50, cy: 50, size: 8, cls: "knob-img" });
                return { message: "resolved" };
            }
            catch (e)
            {
                const canvas = lit.host.querySelectorAll ("canvas.lit.knob-img");
                return { message: e.message, added: lit.host.querySelectorAll ("canvas.lit").length - before, classes: canvas[canvas.length - 1].className };
            }
        });

        const first = await attempt();
        assert.deepEqual (first, { message: "quill-lit: cannot load lit-nolight-light.png", added: 1, classes: "lit knob-img" });
        const fetched = page.requests.filter ((p) => p.endsWith ("lit-nolight-light.png")).length;

        const second = await attempt();
        assert.equal (second.message, first.message);
        assert.equal (page.requests.filter ((p) => p.endsWith ("lit-nolight-light.png")).length, fetched, "no second fetch");
        await page.closeAll();
    });
});
