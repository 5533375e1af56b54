// The test server answers requests by the module's rules, so the page's relative paths
// (such as "../juce/index.js") are tried here as the module would serve them.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { get } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { mimeTypeForExtension, startServer } from "./server.mjs";

let folder;
let server;

before (async () =>
{
    folder = mkdtempSync (join (tmpdir(), "quill-serve-"));

    for (const name of ["index.html", "quill.js", "index.js", "presets.json", "josefin-sans-400.woff2", "notes"])
        writeFileSync (join (folder, name), "content of " + name);

    server = await startServer ({ root: folder });
});

after (async () =>
{
    await server?.close();
    rmSync (folder, { recursive: true, force: true });
});

const requests = [
    { path: "/", file: "index.html", type: "text/html" },
    { path: "/?x=1", file: "index.html", type: "text/html" },
    { path: "/index.html?v=3", file: "index.html", type: "text/html" },
    { path: "/quill/quill.js", file: "quill.js", type: "text/javascript" },
    { path: "/anything/quill.js", file: "quill.js", type: "text/javascript" },
    { path: "/juce/index.js", file: "index.js", type: "text/javascript" },
    { path: "/presets.json", file: "presets.json", type: "application/json" },
    { path: "/fonts/josefin-sans-400.woff2", file: "josefin-sans-400.woff2", type: "font/woff2" },
    { path: "/notes", file: "notes", type: "application/octet-stream" },
    { path: "/assets/", file: null },
    { path: "/index.html/", file: null },
    { path: "/INDEX.HTML", file: null },
    { path: "/favicon.ico", file: null },
    { path: "/..", file: null },
    { path: "/quill/../../notes", file: "notes", type: "application/octet-stream" },
];

// A raw request: the path reaches the server exactly as written, without URL clean-up.
function request (path)
{
    return new Promise ((done, fail) =>
    {
        const { hostname, port } = new URL (server.url);
        get ({ hostname, port, path }, (res) =>
        {
            let body = "";
            res.setEncoding ("utf8");
            res.on ("data", (chunk) => { body += chunk; });
            res.on ("end", () => done ({ status: res.statusCode, type: res.headers["content-type"], body }));
        }).on ("error", fail);
    });
}

describe ("test server", () =>
{
    for (const r of requests)
    {
        it (`${r.path} ${r.file ? "serves " + r.file : "is not served"}`, async () =>
        {
            const answer = await request (r.path);

            if (! r.file)
            {
                assert.equal (answer.status, 404);
                return;
            }

            assert.equal (answer.status, 200);
            assert.equal (answer.type, r.type);
            assert.equal (answer.body, "content of " + r.file);
        });
    }

    it ("maps extensions to MIME types case-insensitively, with a fallback", () =>
    {
        const table = { JS: "text/javascript", svg: "image/svg+xml", png: "image/png", webp: "image/webp", jpg: "image/jpeg",
                        css: "text/css", jpeg: "application/octet-stream", woff: "application/octet-stream", "": "application/octet-stream" };

        for (const [ext, type] of Object.entries (table))
            assert.equal (mimeTypeForExtension (ext), type, ext);
    });
});
