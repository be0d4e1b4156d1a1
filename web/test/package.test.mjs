// The package as its users get it: `npm pack` makes the tarball, a scratch
// project installs it from the file, imports it by name and lists an image.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { runTool, scratchDir, siteDir, sourceDir } from './support.mjs';

test('the packed tarball installs into a project that imports it by name', () => {
    const packed = scratchDir('packed');
    const npmQuiet = ['--no-audit', '--no-fund', '--loglevel=error'];
    // Packed from the build tree, where the build put the module beside
    // its WebAssembly; the version is the one the build checked.
    execFileSync('npm', ['pack', '--pack-destination', packed, ...npmQuiet], { cwd: siteDir, stdio: 'pipe' });
    const { version } = JSON.parse(readFileSync(join(siteDir, 'package.json'), 'utf8'));
    const tarballs = readdirSync(packed).filter((f) => f.endsWith('.tgz'));
    assert.deepEqual(tarballs, [`orvdis-${version}.tgz`]);
    const listing = execFileSync('tar', ['-tzf', join(packed, tarballs[0])]).toString().trim().split('\n').sort();
    assert.deepEqual(listing, [
        'package/format.mjs',
        'package/lib/orvdis-wasm.mjs',
        'package/lib/orvdis-wasm.wasm',
        'package/orvdis.d.ts',
        'package/orvdis.mjs',
        'package/package.json',
    ]);

    const project = scratchDir('consumer');
    writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
    execFileSync('npm', ['install', '--offline', ...npmQuiet, join(packed, tarballs[0])], { cwd: project, stdio: 'pipe' });
    writeFileSync(
        join(project, 'list.mjs'),
        `import { readFileSync } from 'node:fs';
import { load, version } from 'orvdis';
const image = load(readFileSync(process.argv[2]));
process.stdout.write(image.disassembly('countdown.ovb'));
image.free();
process.stderr.write(version);
`,
    );
    const example = join(sourceDir, 'examples', 'countdown.ovb');
    const run = execFileSync('node', ['list.mjs', example], { cwd: project, stdio: ['ignore', 'pipe', 'pipe'] });
    assert.equal(run.toString(), Buffer.from(runTool(['countdown.ovb'], join(sourceDir, 'examples')).stdout).toString());
});
