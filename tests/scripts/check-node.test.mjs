// The setup's Node.js check against the lockfile's engines ranges.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const checker = fileURLToPath (new URL ("../../scripts/check-node.js", import.meta.url));
const { satisfies } = createRequire (import.meta.url) (checker);

const check = (packages, version) =>
{
    const folder = mkdtempSync (join (tmpdir(), "check-node-"));
    try
    {
        const lockfile = join (folder, "package-lock.json");
        writeFileSync (lockfile, JSON.stringify ({ lockfileVersion: 3, packages }));
        return spawnSync (process.execPath, [checker, lockfile, version], { encoding: "utf8" });
    }
    finally
    {
        rmSync (folder, { recursive: true, force: true });
    }
};

const needing = (range) => ({ "": { name: "page" }, "node_modules/tool": { version: "1.2.3", engines: { node: range } } });

test ("each range accepts exactly the versions it names", () =>
{
    const cases = [
        [">=20", "18.20.4", false], [">=20", "20.0.0", true], [">=18", "v18.20.4", true],
        [">= 14.17.0", "14.16.9", false], ["^18.17.0 || >=20", "18.16.0", false],
        ["^18.17.0 || >=20", "18.19.1", true], ["^18.17.0 || >=20", "19.0.0", false],
        ["^18.17.0 || >=20", "22.1.0", true], ["18.x", "18.20.4", true], ["18.x", "20.1.0", false],
        ["~16.14", "16.20.0", false], ["~16.14", "16.14.2", true], ["^0.10", "0.11.0", false],
        [">12 <19", "18.20.4", true], [">12 <19", "12.5.0", false], ["16 - 18", "18.20.4", true],
        ["16 - 18", "19.0.0", false], ["<=18", "18.20.4", true], ["*", "10.0.0", true],
    ];
    for (const [range, version, accepted] of cases)
        assert.equal (satisfies (version, range), accepted, `${range} with ${version}`);
});

test ("a refusal names the package, its version and its range, and fails", () =>
{
    const result = check (needing (">=20"), "18.20.4");
    assert.equal (result.status, 1);
    assert.match (result.stdout, /Node\.js 18\.20\.4 .* not one the locked packages accept/);
    assert.match (result.stdout, /tool 1\.2\.3 needs Node\.js >=20/);
    assert.equal (check (needing (">=18"), "18.20.4").status, 0);
});

test ("packages without an engines field ask for nothing", () =>
{
    assert.equal (check ({ "node_modules/plain": { version: "1.0.0" } }, "12.0.0").status, 0);
});
