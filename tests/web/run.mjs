// Runs the page tests of this folder in one process, so that one browser serves them all.
//   node tests/web/run.mjs [part of a file name]...
import { readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';

import { closeBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv.slice(2);
after(closeBrowser);
const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
for (const file of files.filter((f) => only.length === 0 || only.some((o) => f.includes(o)))) {
    await import(`./${file}`);
}
