// ESLint for every JavaScript file of the project: `npm run lint` at the top of the tree.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/', 'build*/', 'e2e/artifacts/', 'bench/results/', '.run/'] },
  js.configs.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // `const { type, ...rest } = msg` is how the code leaves a member out of a copy.
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  // The programs' pages and the helpers they share: ES modules in the program's window (a WebKit
  // view) or, for the page tests, in Chromium.
  {
    files: ['ostrel/ui/**/*.js', 'desktop/ui/**/*.js', 'core/ui/**/*.js'],
    languageOptions: { sourceType: 'module', globals: globals.browser },
  },
  // Classic scripts in a page: the one that runs where modules cannot load, and the window's
  // check pages.
  {
    files: ['ostrel/ui/outside.js', 'shell/testdata/page/*.js', 'shell/testdata/drop/*.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  // Node programs: the service stand-in, the bridge's script check.
  {
    files: ['devservice/**/*.mjs', 'core/bridge/testdata/*.mjs'],
    languageOptions: { globals: globals.node },
  },
  // The page tests and benchmarks run in Node and hand functions to the page, which run there.
  {
    files: ['e2e/**/*.mjs', 'bench/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  // This test imports a helper it does not use; the page tests are kept byte for byte while the
  // page is split into modules, so the import goes in a later change.
  {
    files: ['e2e/test/footage.test.mjs'],
    rules: { 'no-unused-vars': ['error', { ignoreRestSiblings: true, varsIgnorePattern: '^toasts$' }] },
  },
];
