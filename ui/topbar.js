// This effect's top rail: its rail and button art and the spacing of its two button groups.
import { buildTopbar as buildRail } from "./quill/quill-topbar.js";

const RAIL = {
    src: "assets/rail.webp",
    w: 1497,
    h: 187,
    ax: 748,
    top: 4,
    scale: 0.7,
    face: 89,
    glass: [466, 35, 1028, 147],
};

const BUTTON = {
    src: "assets/button.webp",
    w: 300,
    h: 305,
    ax: 150,
    ay: 152.5,
    body: 298,
    size: 50,
};

export function buildTopbar (root, { cx, ui })
{
    return buildRail (root, { cx, ui, name: "Tamberlin", rail: RAIL, button: BUTTON, groups: { inner: 314, pitch: 64 } });
}
