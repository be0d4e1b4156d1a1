// ESLint's rules for the module, the page, their tests and the web
// benchmark. web/tools/lint runs ESLint with this file copied beside the
// tools that npm ci installed in a build tree, so paths are the
// checkout's (ESLint reads them from where it runs) and the imports below
// resolve there.
import js from '@eslint/js';
import globals from 'globals';

export default [
    { ignores: ['build*/**', 'web/lib/**', '**/node_modules/**'] },
    js.configs.recommended,
    {
        files: ['**/*.mjs'],
        languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
        linterOptions: { reportUnusedDisableDirectives: 'error' },
        rules: {
            eqeqeq: 'error',
            'no-var': 'error',
            'prefer-const': 'error',
            'no-unused-vars': ['error', { caughtErrors: 'none' }],
            'no-throw-literal': 'error',
            'no-implicit-coercion': 'error',
        },
    },
    // The module runs in browsers, their workers and Node; the page in a
    // browser and its worker.
    {
        files: ['web/orvdis.mjs', 'web/app/**/*.mjs'],
        languageOptions: { globals: { ...globals.browser, ...globals.worker, process: 'readonly' } },
    },
    // Tests and the benchmark run under Node and hand functions to the
    // page (page.evaluate), which run in the browser.
    {
        files: ['web/test/**/*.mjs', 'bench/**/*.mjs', 'web/eslint.config.mjs'],
        languageOptions: { globals: { ...globals.node, ...globals.browser, gc: 'readonly' } },
    },
];
