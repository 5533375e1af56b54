// The top rail: preset display and list, previous and next, undo and redo, A/B and copy,
// saving and the window-size menu. Every art measurement comes in as an option, so effect
// pages share it; the rail owns the preset model and draws from it.
import { editorData, element, native, saveUiState, shortcut, tip } from "./quill.js";
import { presetModel } from "./quill-presets.js";

export const SIZES = [0.75, 1, 1.25, 1.5];

const SVG = "http://www.w3.org/2000/svg";
const MAKER = "Quillmoor";
const WHEEL_STEP = 40;
const UI_SAVE_DELAY = 300;

const ICONS = {
    undo: ["M9 14 4 9l5-5", "M4 9h10.5a5.5 5.5 0 0 1 0 11H11"],
    redo: ["M15 14l5-5-5-5", "M20 9H9.5a5.5 5.5 0 0 0 0 11H13"],
    save: ["M12 3v11", "M7 9.5l5 4.5 5-4.5", "M4 15v4a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-4"],
    menu: ["M4 6h16", "M4 12h16", "M4 18h16"],
    prev: ["M15 5l-7 7 7 7"],
    next: ["M9 5l7 7-7 7"],
};

function icon (name)
{
    const svg = document.createElementNS (SVG, "svg");
    svg.setAttribute ("viewBox", "0 0 24 24");
    svg.setAttribute ("aria-hidden", "true");
    svg.setAttribute ("focusable", "false");

    for (const d of ICONS[name])
    {
        const path = document.createElementNS (SVG, "path");
        path.setAttribute ("d", d);
        svg.appendChild (path);
    }

    return svg;
}

function place (el, left, top, width, height)
{
    el.style.position = "absolute";
    el.style.left = left + "px";
    el.style.top = top + "px";

    if (width !== undefined)
        el.style.width = width + "px";

    if (height !== undefined)
        el.style.height = height + "px";
}

// Restarts the ink's flash animation on every call.
function flash (el)
{
    el.classList.remove ("flash");
    void el.offsetWidth;
    el.classList.add ("flash");
}

const quiet = (fn) => (e) => { e.stopPropagation(); fn (e); };

export async function buildTopbar (root, { cx, ui, name = "", rail, button, groups = {}, baseWidth = editorData()?.defaultWidth ?? 864 })
{
    const { inner = 408, pitch = 62 } = groups;
    const X = (rx) => cx + (rx - rail.ax) * rail.scale;
    const Y = (ry) => rail.top + ry * rail.scale;

    // ---- elements -----------------------------------------------------------

    const railImg = element ("img", "part rail", root);
    railImg.src = rail.src;
    railImg.alt = "";
    railImg.draggable = false;
    place (railImg, X (0), Y (0), rail.w * rail.scale, rail.h * rail.scale);

    const face = Y (rail.face);
    const k = (button.size ?? 44) / button.body;

    function railButton (x, label, help)
    {
        const b = element ("button", "tb-btn", root);
        b.type = "button";
        b.setAttribute ("aria-label", label);
        place (b, x - button.ax * k, face - button.ay * k, button.w * k, button.h * k);

        const cap = element ("img", "cap", b);
        cap.src = button.src;
        cap.alt = "";
        cap.draggable = false;

        const ink = element ("span", "ink", b);
        tip (b, help);
        return { b, ink };
    }

    const otherOf = (side) => (side === "A" ? "B" : "A");
    const side = () => presets.model.ab.side;

    const undo = railButton (cx - inner - pitch, "Undo", "Undo  (" + shortcut ("Z") + ")");
    undo.ink.appendChild (icon ("undo"));

    const redo = railButton (cx - inner, "Redo", "Redo  (" + shortcut ("Z", { shift: true }) + ")");
    redo.ink.appendChild (icon ("redo"));

    const ab = railButton (cx - inner + pitch, "A/B compare",
                           () => "Compare: now on " + side() + ". Click to switch to " + otherOf (side()));
    const abLetter = element ("b", "ab", ab.ink);
    abLetter.textContent = "A";

    const copy = railButton (cx + inner - pitch, "Copy to the other slot", () => "Copy this sound into " + otherOf (side()));
    const copyText = element ("b", "copy", copy.ink);

    const save = railButton (cx + inner, "Save preset", "Save as a preset");
    save.ink.appendChild (icon ("save"));

    const menuX = cx + inner + pitch;
    const menu = railButton (menuX, "Menu", "Menu");
    menu.ink.appendChild (icon ("menu"));

    const [gx0, gy0, gx1, gy1] = rail.glass;
    const display = element ("div", "display", root);
    place (display, X (gx0), Y (gy0), X (gx1) - X (gx0), Y (gy1) - Y (gy0));

    const prev = element ("button", "arrow prev", display);
    prev.type = "button";
    prev.setAttribute ("aria-label", "Previous preset");
    prev.appendChild (icon ("prev"));
    tip (prev, "Previous preset");

    const nameBtn = element ("button", "name", display);
    nameBtn.type = "button";
    nameBtn.setAttribute ("aria-haspopup", "listbox");
    nameBtn.setAttribute ("aria-expanded", "false");
    const cat = element ("span", "cat", nameBtn);
    const title = element ("span", "title", nameBtn);
    const lamp = element ("i", "lamp", nameBtn);
    lamp.title = "Edited";

    const next = element ("button", "arrow next", display);
    next.type = "button";
    next.setAttribute ("aria-label", "Next preset");
    next.appendChild (icon ("next"));
    tip (next, "Next preset");

    const field = element ("input", "save-name", display);
    field.type = "text";
    field.maxLength = 64;
    field.spellcheck = false;
    field.autocomplete = "off";
    field.placeholder = "Name your preset";
    field.setAttribute ("aria-label", "Preset name");

    const popTop = Y (gy1) + 14;

    const list = element ("div", "pop preset-list", root);
    list.setAttribute ("role", "listbox");
    list.hidden = true;
    place (list, cx, popTop);

    const menuPop = element ("div", "pop menu", root);
    menuPop.setAttribute ("role", "menu");
    menuPop.hidden = true;
    place (menuPop, menuX + 22, popTop);

    // ---- drawing from the model ---------------------------------------------

    let uiSaveTimer = 0;

    function currentEntry (m)
    {
        const entries = m.current.kind === "factory" ? m.factory : m.current.kind === "user" ? m.user : [];
        return entries.find ((e) => e && e.name === m.current.name);
    }

    function draw (m)
    {
        const entry = currentEntry (m);
        const isUser = m.current.kind === "user";
        cat.textContent = isUser ? "User" : ((entry && entry.category) || "");
        title.textContent = m.current.name;
        lamp.classList.toggle ("on", !! m.edited);
        nameBtn.setAttribute ("aria-label", "Preset: " + m.current.name + (m.edited ? " (edited)" : ""));

        undo.b.disabled = ! m.canUndo;
        redo.b.disabled = ! m.canRedo;

        const s = m.ab.side;
        abLetter.textContent = s;
        ab.b.classList.toggle ("b", s === "B");
        const arrow = document.createElement ("i");
        arrow.textContent = "\u203a";
        copyText.replaceChildren (s, arrow, otherOf (s));

        ui.ab = m.ab;
        clearTimeout (uiSaveTimer);
        uiSaveTimer = setTimeout (() => saveUiState (ui), UI_SAVE_DELAY);

        if (! list.hidden)
            drawList();
    }

    // ---- popovers -------------------------------------------------------------

    function item (parent, text, action, extra = "")
    {
        const b = element ("button", ("item " + extra).trim(), parent);
        b.type = "button";
        b.textContent = text;
        b.addEventListener ("click", quiet (action));
        return b;
    }

    function heading (parent, text)
    {
        element ("h4", "", parent).textContent = text;
    }

    function drawList()
    {
        const m = presets.model;
        const isCurrent = (kind, e) => m.current.kind === kind && m.current.name === e.name;
        let selected = false;

        const presetItem = (parent, kind, e) =>
        {
            const on = isCurrent (kind, e);
            const b = item (parent, e.name, () => { closeAll(); presets.load (kind, e.name); }, on ? "on" : "");
            b.setAttribute ("role", "option");

            if (on && ! selected)
            {
                b.setAttribute ("aria-selected", "true");
                selected = true;
            }
        };

        list.replaceChildren();

        const top = element ("div", "row-top", list);
        const grid = element ("div", "grid", list);
        const columns = new Map();

        for (const e of m.factory)
        {
            if (! e.category)
            {
                presetItem (top, "factory", e);
                continue;
            }

            if (! columns.has (e.category))
            {
                const col = element ("div", "col", grid);
                heading (col, e.category);
                columns.set (e.category, col);
            }

            presetItem (columns.get (e.category), "factory", e);
        }

        const user = element ("div", "user", list);
        heading (user, "Your presets");
        const userItems = element ("div", "user-items", user);

        for (const e of m.user)
            presetItem (userItems, "user", e);

        if (m.user.length === 0)
            element ("p", "empty", userItems).textContent = "Nothing saved yet. Press Save to keep a sound.";
    }

    function drawMenu()
    {
        const m = presets.model;
        menuPop.replaceChildren();

        heading (menuPop, "Window size");
        const chips = element ("div", "chips", menuPop);
        const size = windowSize();

        for (const f of SIZES)
            item (chips, Math.round (f * 100) + "%", () => { setSize (f); drawMenu(); }, "chip" + (f === size ? " on" : ""))
                .setAttribute ("role", "menuitemradio");

        element ("hr", "", menuPop);
        item (menuPop, "Reset to Default", () => { closeAll(); presets.reset(); }).setAttribute ("role", "menuitem");

        if (m.current.kind === "user")
        {
            const target = m.current.name;
            item (menuPop, "Delete \u201c" + target + "\u201d", () => { closeAll(); presets.remove (target); }, "danger")
                .setAttribute ("role", "menuitem");
        }

        item (menuPop, "Show presets folder", () => { closeAll(); presets.reveal(); }).setAttribute ("role", "menuitem");

        element ("hr", "", menuPop);
        const about = element ("p", "about", menuPop);
        const maker = document.createElement ("span");
        maker.textContent = MAKER;
        about.append (name + " " + (m.version ? "v" + m.version : ""), document.createElement ("br"), maker);

        for (const chip of chips.children)
            chip.setAttribute ("aria-checked", String (chip.classList.contains ("on")));
    }

    function closeAll()
    {
        for (const pop of [list, menuPop])
        {
            pop.hidden = true;
            pop.classList.remove ("open");
        }

        nameBtn.setAttribute ("aria-expanded", "false");
        menu.b.setAttribute ("aria-expanded", "false");
    }

    function toggleOpen (pop, opener, drawPop)
    {
        if (! pop.hidden)
        {
            closeAll();
            return;
        }

        closeAll();
        drawPop();
        pop.hidden = false;
        opener.setAttribute ("aria-expanded", "true");
        requestAnimationFrame (() => { if (! pop.hidden) pop.classList.add ("open"); });
    }

    document.addEventListener ("pointerdown", (e) =>
    {
        const t = e.target;

        if (! (t instanceof Element) || ! t.closest (".pop, .tb-btn, .display"))
            closeAll();
    });

    document.addEventListener ("keydown", (e) =>
    {
        if (e.key === "Escape")
            closeAll();
    });

    // A page shown again as it was left (the next editor takes it over) opens as a new page
    // would, with nothing open.
    window.addEventListener ("pageshow", (e) =>
    {
        if (e.persisted)
            closeAll();
    });

    // ---- window size ------------------------------------------------------------

    // The factor of the window's actual width, whoever chose it; none for a width of the host's own.
    function windowSize()
    {
        const width = window.innerWidth || editorData()?.width || 0;
        return SIZES.find ((f) => Math.abs (width - Math.round (baseWidth * f)) <= 1);
    }

    function setSize (f)
    {
        ui.size = f;
        saveUiState (ui);
        native.setWindowWidth (Math.round (baseWidth * f));
    }

    window.addEventListener ("resize", () =>
    {
        if (! menuPop.hidden)
            drawMenu();
    });

    // ---- stepping -------------------------------------------------------------------

    // A step waits for the answer of the one before, which moves the current preset, so fast
    // steps are never taken from the same place twice; the steps of one frame go as one.
    let pendingSteps = 0;
    let stepping = false;
    let stepFrame = 0;

    function flushSteps()
    {
        stepFrame = 0;

        if (stepping || pendingSteps === 0)
            return;

        const d = pendingSteps;
        pendingSteps = 0;
        stepping = true;
        presets.step (d).finally (() =>
        {
            stepping = false;

            if (pendingSteps !== 0)
                stepFrame = requestAnimationFrame (flushSteps);
        });
    }

    function queueStep (d)
    {
        pendingSteps += d;

        if (! stepFrame && ! stepping)
            stepFrame = requestAnimationFrame (flushSteps);
    }

    // ---- saving -------------------------------------------------------------------

    let saving = false;

    function startSaving()
    {
        closeAll();
        const m = presets.model;
        field.value = m.current.kind === "user" ? m.current.name : "";
        saving = true;
        display.classList.add ("saving");
        field.focus();
        field.select();
    }

    function endSaving()
    {
        saving = false;
        display.classList.remove ("saving");
        field.blur();
    }

    field.addEventListener ("keydown", async (e) =>
    {
        e.stopPropagation();

        if (e.key === "Escape")
        {
            e.preventDefault();
            endSaving();
            return;
        }

        if (e.key !== "Enter")
            return;

        e.preventDefault();
        const text = field.value.trim();

        if (text === "")
            return;

        endSaving();

        if (await presets.save (text))
            flash (save.b);
    });

    field.addEventListener ("blur", () =>
    {
        setTimeout (() =>
        {
            if (saving && document.activeElement !== field)
                endSaving();
        }, 0);
    });

    // ---- wiring -----------------------------------------------------------------------

    const presets = presetModel ({ onChange: draw, ab: ui.ab });

    undo.b.addEventListener ("click", quiet (() => presets.undo()));
    redo.b.addEventListener ("click", quiet (() => presets.redo()));
    ab.b.addEventListener ("click", quiet (() => { presets.toggleAB(); flash (ab.b); }));
    copy.b.addEventListener ("click", quiet (() => { presets.copyAB(); flash (copy.b); }));
    save.b.addEventListener ("click", quiet (startSaving));
    menu.b.addEventListener ("click", quiet (() => toggleOpen (menuPop, menu.b, drawMenu)));
    menu.b.setAttribute ("aria-haspopup", "menu");
    menu.b.setAttribute ("aria-expanded", "false");

    prev.addEventListener ("click", quiet (() => queueStep (-1)));
    next.addEventListener ("click", quiet (() => queueStep (1)));
    nameBtn.addEventListener ("click", quiet (() => toggleOpen (list, nameBtn, drawList)));

    let wheel = 0;

    nameBtn.addEventListener ("wheel", (e) =>
    {
        e.preventDefault();
        wheel += e.deltaY;

        if (Math.abs (wheel) >= WHEEL_STEP)
        {
            const d = Math.sign (wheel);
            wheel = 0;
            queueStep (d);
        }
    }, { passive: false });

    // Clicks inside a popover never reach the document's handlers.
    for (const pop of [list, menuPop])
        pop.addEventListener ("click", (e) => e.stopPropagation());

    draw (presets.model);
    await presets.ready;

    // An editor that names its size opened at its saved one, which may be the host's choice;
    // one that does not gets the stored factor asked for.
    if (! editorData() && typeof ui.size === "number" && Number.isFinite (ui.size) && ui.size > 0 && ui.size !== 1)
        native.setWindowWidth (Math.round (baseWidth * ui.size));

    return presets;
}
