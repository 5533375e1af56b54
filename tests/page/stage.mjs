// Assembles the page flat, one file per resource under its base name, as the module holds it:
// every file under ui/, the page library, the three typeface files and, when given, the art.
// node tests/page/stage.mjs <out-folder> [--art <folder>]
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve (dirname (fileURLToPath (import.meta.url)), "../..");
const modules = join (repo, "node_modules");

// The project's version, as the build writes it into the page's stand-in for the native side.
export const PROJECT_VERSION = /project\s*\(\s*\w+\s+VERSION\s+([0-9.]+)/
    .exec (readFileSync (join (repo, "CMakeLists.txt"), "utf8"))[1];
const VERSIONED_FILES = new Set (["quill-dev.js"]);

export const LIBRARY_FILES = ["index.js", "check_native_interop.js"]
    .map ((name) => join (modules, "juce-framework-frontend-mirror", name));

export const FONT_FILES = [400, 600, 700].map ((weight) => ({
    from: join (modules, "@fontsource/josefin-sans/files", `josefin-sans-latin-${weight}-normal.woff2`),
    name: `josefin-sans-${weight}.woff2`,
}));

function filesUnder (folder)
{
    const out = [];

    for (const name of readdirSync (folder))
    {
        if (name.startsWith ("."))
            continue;

        const path = join (folder, name);

        if (statSync (path).isDirectory())
            out.push (...filesUnder (path));
        else
            out.push (path);
    }

    return out;
}

export function stagePage (out, { art = null } = {})
{
    const uiFolder = join (repo, "ui");
    const skipped = new Set (["juce", "fonts"].map ((f) => join (uiFolder, f)));
    const sources = filesUnder (uiFolder)
        .filter ((path) => ! [...skipped].some ((folder) => path.startsWith (folder + "/")))
        .map ((from) => ({ from, name: basename (from) }));

    sources.push (...LIBRARY_FILES.map ((from) => ({ from, name: basename (from) })));
    sources.push (...FONT_FILES);

    if (art)
        sources.push (...filesUnder (art).map ((from) => ({ from, name: basename (from) })));

    const seen = new Map();

    for (const { from, name } of sources)
    {
        if (! existsSync (from))
            throw new Error (`missing ${from} (run npm ci)`);

        if (seen.has (name))
            throw new Error (`two files share the base name ${name}: ${seen.get (name)} and ${from}`);

        seen.set (name, from);
    }

    rmSync (out, { recursive: true, force: true });
    mkdirSync (out, { recursive: true });

    for (const [name, from] of seen)
    {
        if (VERSIONED_FILES.has (name))
            writeFileSync (join (out, name), readFileSync (from, "utf8").replaceAll ("@PROJECT_VERSION@", PROJECT_VERSION));
        else
            copyFileSync (from, join (out, name));
    }

    return [...seen.keys()];
}

if (process.argv[1] && resolve (process.argv[1]) === fileURLToPath (import.meta.url))
{
    const args = process.argv.slice (2);
    const artAt = args.indexOf ("--art");
    const art = artAt >= 0 ? resolve (args.splice (artAt, 2)[1]) : null;

    if (! args[0])
    {
        console.error ("usage: stage.mjs <out-folder> [--art <folder>]");
        process.exit (2);
    }

    const names = stagePage (resolve (args[0]), { art });
    console.log (`staged ${names.length} files into ${resolve (args[0])}`);
}
