// SPDX-License-Identifier: Apache-2.0
// Writes every age test vector that the cctv-age module exports to a folder,
// one file per vector, named as exported.
// Usage: node dump_cctv.mjs MODULE_INDEX_JS FOLDER
import { writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [moduleFile, folder] = process.argv.slice(2);
const vectors = await import(pathToFileURL(moduleFile).href);
for (const [name, bytes] of Object.entries(vectors)) {
  if (name !== 'default') writeFileSync(`${folder}/${name}`, bytes);
}
