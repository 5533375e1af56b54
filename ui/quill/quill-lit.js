// A knob picture that turns under a fixed light: the material ("albedo") is rotated and
// multiplied pixel by pixel by a light map that stays put.
//   litRotor (parent, base, { cx, cy, size, cls, density }) -> Promise<{ el, set (deg) }>
// The pair is base + "-albedo.webp" and base + "-light.png"; the light map's red byte is gain x 100.

const MAX_SIDE = 512;

const sources = new Map();   // base -> Promise<{ albedo, light }> (the images)
const scaled = new Map();    // base + "@" + N -> Promise<{ albedo: RGBA bytes, gains: Float32Array }>

function loadImage (path)
{
    return new Promise ((done, fail) =>
    {
        const img = new Image();
        img.decoding = "async";
        img.onload = () => done (img);
        img.onerror = () => fail (new Error ("quill-lit: cannot load " + path));
        img.src = path;
    });
}

function loadPair (base)
{
    if (! sources.has (base))
    {
        const albedo = loadImage (base + "-albedo.webp");
        const light = loadImage (base + "-light.png");
        // A failed load stays cached: later rotors of this base fail the same way.
        const pair = Promise.all ([albedo, light]).then (([a, l]) => ({ albedo: a, light: l }));
        pair.catch (() => {});
        sources.set (base, pair);
    }

    return sources.get (base);
}

function pixelsAt (img, n)
{
    const canvas = document.createElement ("canvas");
    canvas.width = n;
    canvas.height = n;
    const ctx = canvas.getContext ("2d", { willReadFrequently: true });
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage (img, 0, 0, n, n);
    return ctx.getImageData (0, 0, n, n).data;
}

function scaledPair (base, n)
{
    const key = base + "@" + n;

    if (! scaled.has (key))
    {
        const made = loadPair (base).then (({ albedo, light }) =>
        {
            const lightBytes = pixelsAt (light, n);
            const gains = new Float32Array (n * n);

            for (let i = 0; i < gains.length; ++i)
                gains[i] = lightBytes[4 * i] * 0.01;

            return { albedo: pixelsAt (albedo, n), gains };
        });

        made.catch (() => {});
        scaled.set (key, made);
    }

    return scaled.get (key);
}

// Turns the albedo clockwise by deg about the centre, bilinearly, and lights it in place.
function render (out, pair, n, deg)
{
    const src = pair.albedo;
    const gains = pair.gains;
    const t = -deg * Math.PI / 180;
    const cos = Math.cos (t);
    const sin = Math.sin (t);
    const c = (n - 1) / 2;
    const last = n - 1;

    for (let y = 0; y < n; ++y)
    {
        let sx = c - c * cos - (y - c) * sin;
        let sy = c - c * sin + (y - c) * cos;
        let o = y * n * 4;

        for (let x = 0; x < n; ++x, sx += cos, sy += sin, o += 4)
        {
            const x0 = Math.floor (sx);
            const y0 = Math.floor (sy);

            if (x0 < 0 || y0 < 0 || x0 >= last || y0 >= last)
            {
                out[o + 3] = 0;
                continue;
            }

            const fx = sx - x0;
            const fy = sy - y0;
            const w00 = (1 - fx) * (1 - fy);
            const w10 = fx * (1 - fy);
            const w01 = (1 - fx) * fy;
            const w11 = fx * fy;
            const i00 = (y0 * n + x0) * 4;
            const i10 = i00 + 4;
            const i01 = i00 + n * 4;
            const i11 = i01 + 4;
            const g = gains[o >> 2];

            out[o]     = (src[i00] * w00 + src[i10] * w10 + src[i01] * w01 + src[i11] * w11) * g;
            out[o + 1] = (src[i00 + 1] * w00 + src[i10 + 1] * w10 + src[i01 + 1] * w01 + src[i11 + 1] * w11) * g;
            out[o + 2] = (src[i00 + 2] * w00 + src[i10 + 2] * w10 + src[i01 + 2] * w01 + src[i11 + 2] * w11) * g;
            out[o + 3] = src[i00 + 3] * w00 + src[i10 + 3] * w10 + src[i01 + 3] * w01 + src[i11 + 3] * w11;
        }
    }
}

export async function litRotor (parent, base, { cx, cy, size, cls = "", density = 2 } = {})
{
    const n = Math.min (MAX_SIDE, Math.ceil (size * density));
    const canvas = document.createElement ("canvas");
    canvas.width = n;
    canvas.height = n;
    canvas.className = ("lit " + cls).trim();
    Object.assign (canvas.style, {
        position: "absolute",
        left: (cx - size / 2) + "px",
        top: (cy - size / 2) + "px",
        width: size + "px",
        height: size + "px",
        pointerEvents: "none",
    });
    parent.appendChild (canvas);

    const pair = await scaledPair (base, n);
    const ctx = canvas.getContext ("2d");
    const image = ctx.createImageData (n, n);

    let wanted = 0;
    let drawn = null;
    let queued = false;

    const draw = () =>
    {
        queued = false;

        if (wanted === drawn)
            return;

        drawn = wanted;
        render (image.data, pair, n, drawn);
        ctx.putImageData (image, 0, 0);
    };

    draw();

    return {
        el: canvas,
        set (deg)
        {
            wanted = deg;

            if (! queued)
            {
                queued = true;
                requestAnimationFrame (draw);
            }
        },
    };
}
