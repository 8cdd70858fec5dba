// Where the tests find the repository and the builds; TESMARAK_WEB_BUILD and TESMARAK_NATIVE_BUILD
// override the defaults (build-web/cmake and build).
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.TESMARAK_WEB_BUILD ?? `${repoRoot}/build-web/cmake`;
export const siteDir = process.env.TESMARAK_WEB_SITE ?? `${repoRoot}/build-web/site`;
export const nativeBuildDir = process.env.TESMARAK_NATIVE_BUILD ?? `${repoRoot}/build`;
