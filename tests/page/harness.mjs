// Opens the guide page in headless Debian Chromium with the native side
// stubbed: `window.webkit.messageHandlers.velkor.postMessage` records every
// command text, and events are fed through the page's own `velkor.on`, as
// Brisel's web view does. Every request the page makes is recorded, and any
// that is not a file URL is refused before it leaves.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The page as the build lays it out (BRISEL_PAGE_DIR, set by CTest), or the
// source folder when the tests are run by hand.
export const PAGE_DIR = fs.realpathSync(
  process.env.BRISEL_PAGE_DIR || path.join(here, '..', '..', 'resources'));
export const PAGE_URL = pathToFileURL(path.join(PAGE_DIR, 'onboarding.html')).href;
export const SCREENSHOT_DIR =
  process.env.BRISEL_SCREENSHOT_DIR || path.join(os.tmpdir(), 'brisel-page-screenshots');

export const WIDTH = 780;
export const HEIGHT = 580;

// The flags that keep Chromium from reaching out on a machine without a
// network; Playwright adds --headless and a fresh --user-data-dir itself.
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function launch() {
  return chromium.launch({
    executablePath: process.env.BRISEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    timeout: 120000,
  });
}

// A fresh page on the guide. `requests` collects every URL the page asked
// for; `errors` every script error it threw.
export async function openGuide(browser) {
  const context = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
  context.setDefaultTimeout(60000);
  const requests = [];
  const errors = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    requests.push(url);
    if (url.startsWith('file:')) return route.continue();
    return route.abort();
  });
  const page = await context.newPage();
  page.on('request', (request) => {
    if (!requests.includes(request.url())) requests.push(request.url());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(() => {
    window.__sent = [];
    window.webkit = {
      messageHandlers: { velkor: { postMessage: (text) => window.__sent.push(text) } },
    };
  });
  await page.goto(PAGE_URL);
  const guide = {
    page,
    context,
    requests,
    errors,
    // The command texts posted so far, as the native side receives them.
    sentTexts: () => page.evaluate(() => window.__sent.slice()),
    sent: async () => (await guide.sentTexts()).map((text) => JSON.parse(text)),
    // Marks the current end of the command list; `sentSince` gives what came after.
    mark: async () => (await guide.sentTexts()).length,
    sentSince: async (mark) => (await guide.sent()).slice(mark),
    feed: (event) => page.evaluate((e) => window.velkor.on(e), event),
    close: () => context.close(),
  };
  return guide;
}

export const HELLO = {
  event: 'hello',
  mode: 'guide',
  buttons: {
    up: 'focus_up', down: 'focus_down', left: 'focus_left', right: 'focus_right',
    l1: 'tab_prev', r1: 'tab_next', north: 'new_tab_pick', west: 'split_pick',
    south: 'enter', east: 'escape', back: 'shift_tab',
    stick_up: 'arrow_up', stick_down: 'arrow_down', stick_left: 'arrow_left',
    stick_right: 'arrow_right', r2: 'push_to_talk', l2: 'split_claude',
  },
  start_hold_action: 'exit_and_close',
  nintendo_labels: true,
  projects_root: '~/Koruvan/DEV',
  default_projects_root: '~/Koruvan/DEV',
  login_item: null,
  projects_root_exists: true,
};

export function hello(overrides) {
  return Object.assign({}, HELLO, overrides || {});
}

// Whether the page fits the window: no scroll bar on the page, and nothing
// cut off inside the visible parts that hide their overflow.
export function overflowReport(page) {
  return page.evaluate(() => {
    const problems = [];
    const root = document.scrollingElement;
    if (root.scrollHeight > window.innerHeight || root.scrollWidth > window.innerWidth) {
      problems.push(`page ${root.scrollWidth}×${root.scrollHeight}`);
    }
    const boxes = document.querySelectorAll('.step, .bindings, .rail, .stage, .controls-view, .guide-view');
    for (const el of boxes) {
      if (el.offsetParent === null && el !== document.body) continue;
      if (el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1) {
        problems.push(`${el.className || el.id} ${el.scrollWidth}×${el.scrollHeight} in ` +
          `${el.clientWidth}×${el.clientHeight}`);
      }
    }
    for (const el of document.querySelectorAll('button, h1, p, li')) {
      if (el.offsetParent === null) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.bottom > window.innerHeight + 0.5 || r.right > window.innerWidth + 0.5 || r.left < -0.5 || r.top < -0.5) {
        problems.push(`${el.tagName}#${el.id}.${el.className} at ${Math.round(r.left)},${Math.round(r.top)}` +
          `–${Math.round(r.right)},${Math.round(r.bottom)}`);
      }
    }
    return problems;
  });
}

export async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, name + '.png'), animations: 'disabled' });
}
