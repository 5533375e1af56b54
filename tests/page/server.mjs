// Serves a flat folder the way the module's resource provider does: the path is cut at "?",
// "" and "/" mean "/index.html", and only the base name is looked up, case-sensitively.
// An optional second folder supplies the test harness's own files (and stand-ins for files
// the first folder lacks); its answers carry the header "x-quill-source: fixture".
import { createServer } from "node:http";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const MIME = {
    html: "text/html",
    js: "text/javascript",
    css: "text/css",
    svg: "image/svg+xml",
    png: "image/png",
    webp: "image/webp",
    jpg: "image/jpeg",
    json: "application/json",
    woff2: "font/woff2",
};

export function mimeTypeForExtension (ext)
{
    return MIME[String (ext).toLowerCase()] || "application/octet-stream";
}

export function baseNameOf (requestPath)
{
    let path = String (requestPath);
    const query = path.indexOf ("?");

    if (query >= 0)
        path = path.slice (0, query);

    if (path === "" || path === "/")
        path = "/index.html";

    return path.slice (path.lastIndexOf ("/") + 1);
}

export function extensionOf (baseName)
{
    const dot = baseName.lastIndexOf (".");
    return dot >= 0 ? baseName.slice (dot + 1) : baseName;
}

function listFiles (folder)
{
    const names = new Set();

    if (! folder)
        return names;

    for (const name of readdirSync (folder))
        if (statSync (join (folder, name)).isFile())
            names.add (name);

    return names;
}

// Looks a request up; the listing is read per request so files added later are found.
export function lookUp (requestPath, root, extra)
{
    const name = baseNameOf (requestPath);

    for (const [folder, source] of [[root, "module"], [extra, "fixture"]])
    {
        if (folder && name !== "" && listFiles (folder).has (name))
            return { name, source, bytes: readFileSync (join (folder, name)), type: mimeTypeForExtension (extensionOf (name)) };
    }

    return null;
}

export function startServer ({ root, extra = null, port = 0, host = "127.0.0.1" })
{
    const server = createServer ((req, res) =>
    {
        const found = (req.method === "GET" || req.method === "HEAD") ? lookUp (req.url, root, extra) : null;

        if (! found)
        {
            res.writeHead (404, { "content-type": "text/plain", "cache-control": "no-store" });
            res.end ("not found");
            return;
        }

        res.writeHead (200, {
            "content-type": found.type,
            "content-length": found.bytes.length,
            "cache-control": "no-store",
            "x-quill-source": found.source,
        });
        res.end (req.method === "HEAD" ? undefined : found.bytes);
    });

    return new Promise ((done, fail) =>
    {
        server.once ("error", fail);
        server.listen (port, host, () =>
        {
            const { port: actual } = server.address();
            done ({
                url: `http://${host}:${actual}`,
                close: () => new Promise ((closed) => { server.closeAllConnections?.(); server.close (() => closed()); }),
            });
        });
    });
}

// node tests/page/server.mjs <folder> [--extra <folder>] [--port <n>]; QUILL_PAGE_DIR may name the folder.
if (process.argv[1] && resolve (process.argv[1]) === fileURLToPath (import.meta.url))
{
    const args = process.argv.slice (2);
    const option = (name) => { const i = args.indexOf (name); return i >= 0 ? args.splice (i, 2)[1] : undefined; };
    const port = Number (option ("--port") || 8123);
    const extra = option ("--extra") || null;
    const root = args[0] || process.env.QUILL_PAGE_DIR;

    if (! root)
    {
        console.error ("usage: server.mjs <folder> [--extra <folder>] [--port <n>]");
        process.exit (2);
    }

    const { url } = await startServer ({ root: resolve (root), extra: extra && resolve (extra), port });
    console.log (`serving ${resolve (root)} at ${url}/`);
}
