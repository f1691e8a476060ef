// SPDX-License-Identifier: Apache-2.0
// typage (npm age-encryption) from the command line, for the interop tests:
//   node typage.mjs encrypt [-a] RECIPIENT... < plaintext > file.age
//   node typage.mjs decrypt IDENTITY_FILE < file.age > plaintext
// decrypt reads armored files too. Exits 1 on any failure.
import { readFileSync, writeSync } from 'node:fs';
import { Encrypter, Decrypter, armor } from 'age-encryption';

function writeAll(bytes) {
  for (let at = 0; at < bytes.length;) at += writeSync(1, bytes, at, bytes.length - at);
}

const [command, ...rest] = process.argv.slice(2);
const input = new Uint8Array(readFileSync(0));
try {
  if (command === 'encrypt') {
    const armored = rest[0] === '-a';
    const e = new Encrypter();
    for (const recipient of armored ? rest.slice(1) : rest) e.addRecipient(recipient);
    const file = await e.encrypt(input);
    writeAll(armored ? new TextEncoder().encode(armor.encode(file)) : file);
  } else if (command === 'decrypt') {
    const d = new Decrypter();
    for (const line of readFileSync(rest[0], 'utf8').split('\n')) {
      if (line.startsWith('AGE-SECRET-KEY-1')) d.addIdentity(line.trim());
    }
    const text = new TextDecoder().decode(input.subarray(0, 64));
    const file = text.trimStart().startsWith('-----BEGIN') ? armor.decode(new TextDecoder().decode(input)) : input;
    writeAll(await d.decrypt(file, 'uint8array'));
  } else {
    throw new Error(`unknown command ${command}`);
  }
} catch (error) {
  process.stderr.write(`typage: ${error.message}\n`);
  process.exit(1);
}
