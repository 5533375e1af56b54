// Checks the running Node.js against the `engines` ranges of every package in the
// lockfile, before `npm ci` installs them: a package that refuses this Node.js would
// otherwise fail much later, inside a test. Prints what does not fit; exit status 1 then.
// Usage: node scripts/check-node.js package-lock.json [version, default this Node.js's]
"use strict";

const fs = require ("fs");

const parse = (text) =>
{
    const parts = text.replace (/^v/, "").split ("-")[0].split (".");
    const number = (p) => (p === undefined || /^[x*]$/i.test (p)) ? null : Number (p);
    return parts.slice (0, 3).map (number).concat ([null, null, null]).slice (0, 3);
};

const compare = (a, b) =>
{
    for (let i = 0; i < 3; ++i)
        if (a[i] !== b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
};

// One comparator ("^18.17", ">=20", "14.x", "*") as [lowest allowed, first not allowed].
const bounds = (comparator) =>
{
    const match = /^(>=|<=|>|<|=|\^|~)?(.*)$/.exec (comparator);
    const operator = match[1] || "=";
    const given = parse (match[2] || "*");
    const known = given.filter ((p) => p !== null).length;
    const low = given.map ((p) => p ?? 0);
    const next = (index) => low.map ((p, i) => i < index ? p : i === index ? p + 1 : 0);
    const above = known === 0 ? null : next (known - 1);

    switch (operator)
    {
        case ">=": return [low, null];
        case ">":  return [above ?? low, null];
        case "<":  return [[0, 0, 0], low];
        case "<=": return [[0, 0, 0], above];
        case "~":  return [low, known <= 1 ? next (0) : next (1)];
        case "^":  return [low, next (Math.max (0, low.findIndex ((p, i) => p !== 0 || i === known - 1)))];
        default:   return [low, above];
    }
};

const satisfies = (version, range) =>
    range.split ("||").some ((alternative) =>
    {
        const text = alternative.trim().replace (/^(\S+)\s+-\s+(\S+)$/, ">=$1 <=$2")
                                       .replace (/(>=|<=|>|<|=|\^|~)\s+/g, "$1");
        return text.split (/\s+/).filter (Boolean).every ((comparator) =>
        {
            const [low, high] = bounds (comparator);
            return compare (version, low) >= 0 && (high === null || compare (version, high) < 0);
        });
    });

const main = () =>
{
    const lockfile = JSON.parse (fs.readFileSync (process.argv[2], "utf8"));
    const versionText = process.argv[3] || process.version;
    const version = parse (versionText).map ((p) => p ?? 0);
    const refusing = Object.entries (lockfile.packages || {})
        .filter (([, entry]) => entry.engines && typeof entry.engines.node === "string")
        .filter (([, entry]) => ! satisfies (version, entry.engines.node))
        .map (([path, entry]) => `${path.replace (/^.*node_modules\//, "") || "the project"} ${entry.version || ""} needs Node.js ${entry.engines.node}`);

    if (refusing.length > 0)
    {
        console.log (`Node.js ${versionText} (${process.execPath}) is not one the locked packages accept:`);
        refusing.forEach ((line) => console.log (`  ${line}`));
        process.exit (1);
    }
};

if (require.main === module)
    main();
else
    module.exports = { satisfies: (versionText, range) => satisfies (parse (versionText).map ((p) => p ?? 0), range) };
