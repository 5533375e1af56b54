// Shared set-up of the page tests: one server and one headless Chromium per test file,
// a fresh context per test, and helpers to read what the page sent to the backend.
import { existsSync, mkdirSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
import { stagePage } from "./stage.mjs";

const here = dirname (fileURLToPath (import.meta.url));
const repo = resolve (here, "../..");

export const FIXTURES = join (here, "fixtures");
export const ARTEFACTS = resolve (repo, process.env.QUILL_ARTEFACTS || "build/artefacts");

const CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// The folder to serve: QUILL_PAGE_DIR, else a fresh staging of ui/ and node_modules.
export function pageFolder()
{
    if (process.env.QUILL_PAGE_DIR)
        return resolve (process.env.QUILL_PAGE_DIR);

    const out = mkdtempSync (join (tmpdir(), "quill-page-"));
    stagePage (out);
    return out;
}

export async function openEnvironment()
{
    const root = pageFolder();
    const server = await startServer ({ root, extra: FIXTURES });
    const browser = await chromium.launch ({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });

    return {
        root,
        url: server.url,
        browser,
        moduleFiles: new Set (readdirSync (root)),
        hasRealPage: existsSync (join (root, "index.html")),
        async close()
        {
            await browser.close();
            await server.close();
        },
    };
}

// Opens a page in a context of its own (fresh local storage); page errors are collected.
// A null path leaves the page blank.
export async function openPage (env, path, { width = 1551, height = 1226, init } = {})
{
    const context = await env.browser.newContext ({ viewport: { width, height } });
    const page = await context.newPage();
    const errors = [];
    page.on ("pageerror", (e) => errors.push (e.message));

    if (init)
        await page.addInitScript (init);

    if (path !== null)
        await page.goto (env.url + path);

    page.errors = errors;
    page.closeAll = () => context.close();
    return page;
}

// The fixture page, loaded afresh in one page that the tests of a file share: the
// substitute backend starts over with empty local storage on every load.
export async function openFixture (env, query = "", { width = 1551, height = 1226 } = {})
{
    if (! env.sharedPage)
    {
        const context = await env.browser.newContext ({ viewport: { width, height } });
        env.sharedPage = await context.newPage();
        env.sharedPage.on ("pageerror", (e) => env.sharedPage.errors.push (e.message));
        env.sharedPage.closeAll = async () => {};
        await env.sharedPage.goto (env.url + "/fixture.html");
    }

    const page = env.sharedPage;
    await page.evaluate (() => localStorage.clear());
    await page.setViewportSize ({ width, height });
    page.errors = [];
    await page.goto (env.url + "/fixture.html" + query);
    await page.waitForFunction (() => window.fixture && window.fixture.started === true, null, { timeout: 10000 });
    return page;
}

export async function screenshot (page, name)
{
    mkdirSync (ARTEFACTS, { recursive: true });
    await page.screenshot ({ path: join (ARTEFACTS, name + ".png") });
}

// Messages the page sent since the last call (the fixture's spy records them).
export async function takeSent (page)
{
    return page.evaluate (() => window.sent.splice (0));
}

export const invokes = (sent, name) => sent.filter ((m) => m.id === "__juce__invoke" && m.payload.name === name);

export function brackets (sent, id)
{
    const relay = "__juce__slider" + id;
    const count = (type) => sent.filter ((m) => m.id === relay && m.payload.eventType === type).length;
    return { started: count ("sliderDragStarted"), ended: count ("sliderDragEnded") };
}

export const frames = (page, n = 2) => page.evaluate ((count) => new Promise ((done) =>
{
    const next = (left) => (left ? requestAnimationFrame (() => next (left - 1)) : done());
    next (count);
}), n);

export const sleep = (ms) => new Promise ((done) => setTimeout (done, ms));
