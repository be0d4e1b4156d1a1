// The golden cases as the build writes them out (tests/golden_data.cpp): a
// folder per case with the files its run starts with, and a manifest. The
// tests read them there and never parse a .case file themselves.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { sourceDir } from './support.mjs';

// ctest hands the folder on; by hand, the test build's (after ctest's
// golden.data there).
export const goldenDataDir =
    process.env.ORVDIS_GOLDEN_DATA ??
    join(process.env.ORVDIS_BUILD_DIR ?? join(sourceDir, 'build-test'), 'tests', 'golden-data');

// The manifest's cases: { name, args, start, setup: [{ kind, name }], ... },
// with paths relative to goldenDataDir.
export function goldenCases() {
    const manifest = join(goldenDataDir, 'manifest.json');
    let text;
    try {
        text = readFileSync(manifest, 'utf8');
    } catch (error) {
        throw new Error(`${manifest} cannot be read (ctest's golden.data writes it): ${error.message}`);
    }
    return JSON.parse(text).cases;
}

// The images the golden cases start with: [{ caseName, name, bytes }].
export function caseImages() {
    return goldenCases().flatMap((c) =>
        c.setup
            .filter((file) => file.kind === 'image')
            .map((file) => ({
                caseName: c.name,
                name: file.name,
                bytes: new Uint8Array(readFileSync(join(goldenDataDir, c.start, file.name))),
            })),
    );
}
