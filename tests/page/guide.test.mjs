// The guide page with the native side stubbed: the commands each step sends,
// how it shows the answers and the live controller test, the switch between
// the guide and the sheet of controls, that it fits its fixed window, that it
// works from the keyboard, and that it never asks for anything outside its
// own folder. Screenshots of every step land in the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launch, openGuide, hello, overflowReport, screenshot, PAGE_DIR, WIDTH, HEIGHT,
} from './harness.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// Opens the page and answers its `hello`.
async function ready(overrides) {
  const guide = await openGuide(browser);
  const first = await guide.sent();
  assert.deepEqual(first, [{ cmd: 'hello' }], 'the page asks for its state first');
  await guide.feed(hello(overrides));
  return guide;
}

const visibleStep = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.step')].filter((s) => !s.hidden)
    .map((s) => s.dataset.step));
const text = (page, selector) => page.locator(selector).innerText();

async function fits(guide, shot) {
  const problems = await overflowReport(guide.page);
  assert.deepEqual(problems, [], `${shot} fits ${WIDTH}×${HEIGHT} without scrolling`);
  await screenshot(guide.page, shot);
}

// A check was asked for, and nothing else. Coming back to the window asks
// again by itself, so the check may come more than once.
function checksOnly(commands, cmd) {
  assert.ok(commands.length >= 1, `${cmd} was sent`);
  for (const command of commands) assert.deepEqual(command, { cmd });
}

// The commands without the checks the page repeats by itself.
const withoutChecks = (commands) => commands.filter((c) => c.cmd !== 'check_tmux');

async function goTo(guide, step) {
  await guide.page.click(`.step-link[data-goto="${step}"]`);
  assert.deepEqual(await visibleStep(guide.page), [step]);
}

test('the page asks for hello on load and shows the guide once answered', async () => {
  const guide = await openGuide(browser);
  try {
    assert.deepEqual(await guide.sentTexts(), ['{"cmd":"hello"}']);
    // Exactly as Brisel's web view delivers it: the expression, not a call.
    await guide.page.evaluate('window.velkor && velkor.on(' + JSON.stringify(hello()) + ')');
    assert.deepEqual(await guide.page.evaluate(() => window.velkor.seen), ['hello']);
    assert.equal(await guide.page.evaluate(() => document.body.dataset.mode), 'guide');
    assert.equal(await guide.page.isVisible('#h-welcome'), true);
    assert.equal(await guide.page.isVisible('#controls'), false);
    await fits(guide, 'guide-1-welcome');
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('without an answer to hello the guide still shows', async () => {
  const guide = await openGuide(browser);
  try {
    await guide.page.waitForSelector('#h-welcome', { state: 'visible', timeout: 60000 });
  } finally {
    await guide.close();
  }
});

test('the tmux step checks tmux and offers what is missing', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    let mark = await guide.mark();
    await page.click('#btn-next');
    assert.deepEqual(await visibleStep(page), ['terminal']);
    checksOnly(await guide.sentSince(mark), 'check_tmux');
    assert.match(await text(page, '#term-msg'), /Je regarde/);
    await fits(guide, 'guide-2-tmux-checking');

    // Not installed: the install line and the install page.
    await guide.feed({ event: 'tmux', installed: false, running: false });
    assert.equal(await page.isVisible('#term-install-cmd'), true);
    assert.equal(await page.isVisible('#btn-open-tmux'), false);
    assert.equal(await page.getAttribute('#term-installed', 'data-state'), 'bad');
    await fits(guide, 'guide-2-tmux-missing');
    mark = await guide.mark();
    await page.click('#btn-get-tmux');
    assert.deepEqual(withoutChecks(await guide.sentSince(mark)), [{ cmd: 'get_tmux' }]);

    // Installed, no session: open it, and look again.
    await guide.feed({ event: 'tmux', installed: true, running: false });
    assert.equal(await page.isVisible('#term-install-cmd'), false);
    assert.equal(await page.isVisible('#btn-get-tmux'), false);
    assert.equal(await page.getAttribute('#term-installed', 'data-state'), 'ok');
    assert.equal(await page.getAttribute('#term-running', 'data-state'), 'bad');
    assert.match(await text(page, '#term-msg'), /aucune session/);
    await fits(guide, 'guide-2-tmux-not-running');
    mark = await guide.mark();
    await page.click('#btn-open-tmux');
    assert.deepEqual(withoutChecks(await guide.sentSince(mark)), [{ cmd: 'open_tmux' }]);
    // The page keeps looking by itself until tmux answers.
    await page.waitForFunction(
      (m) => window.__sent.slice(m).some((t) => JSON.parse(t).cmd === 'check_tmux'), mark,
      { timeout: 60000 });
    mark = await guide.mark();
    await page.click('#btn-check-tmux');
    assert.deepEqual((await guide.sentSince(mark))[0], { cmd: 'check_tmux' });

    await guide.feed({ event: 'tmux', installed: true, running: true });
    assert.equal(await page.getAttribute('#term-running', 'data-state'), 'ok');
    assert.equal(await page.isVisible('#btn-open-tmux'), false);
    assert.match(await text(page, '#term-msg'), /tmux est prêt/);
    await fits(guide, 'guide-2-tmux-ready');
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('the controller step opens the Bluetooth settings and shows the controller', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'controller');
    assert.equal(await page.getAttribute('#live', 'data-state'), 'none');
    assert.match(await text(page, '#pad-status-text'), /Aucune manette pour l'instant/);
    await fits(guide, 'guide-3-controller-none');

    const mark = await guide.mark();
    await page.click('#btn-bluetooth');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'open_bluetooth' }]);

    await guide.feed({ event: 'connected', name: 'DualSense Wireless Controller' });
    assert.equal(await page.getAttribute('#live', 'data-state'), 'connected');
    assert.equal(await text(page, '#pad-status-text'), 'DualSense Wireless Controller');
    await guide.feed({ event: 'button', name: 'south', pressed: true });
    await guide.feed({ event: 'button', name: 'r2', pressed: true });
    await guide.feed({ event: 'button', name: 'stick_up', pressed: true });
    assert.match(await text(page, '#last-name'), /Stick gauche vers le haut/);
    assert.match(await text(page, '#last-action'), /Flèche haut/);
    await fits(guide, 'guide-3-controller-pressed');
    await guide.feed({ event: 'button', name: 'stick_up', pressed: false });
    await guide.feed({ event: 'button', name: 'r2', pressed: false });
    assert.match(await text(page, '#last-name'), /Stick gauche vers le haut/, 'the last press stays shown');
    await guide.feed({ event: 'button', name: 'east', pressed: true });
    assert.equal(await text(page, '#last-name'), 'Bouton de droite');
    assert.match(await text(page, '#last-brands'), /Rond · B · Nintendo B/);
    assert.match(await text(page, '#last-action'), /Échap/);
    await guide.feed({ event: 'button', name: 'east', pressed: false });

    // A name is shown as text, never read as markup.
    const markup = '<img src="http://127.0.0.1:9/x.png">Pro Controller';
    await guide.feed({ event: 'connected', name: markup });
    assert.equal(await text(page, '#pad-status-text'), markup);
    assert.equal(await page.locator('#live img').count(), 0);

    // Gone: back to "no controller" once the last one has left, and
    // nothing stays lit.
    await guide.feed({ event: 'disconnected', name: markup });
    assert.equal(await text(page, '#pad-status-text'), 'DualSense Wireless Controller');
    await guide.feed({ event: 'disconnected', name: 'DualSense Wireless Controller' });
    assert.equal(await page.getAttribute('#live', 'data-state'), 'none');
    assert.equal(await page.locator('#pad .part.on').count(), 0);
    // A disconnection of a controller it never heard of ("?") changes nothing.
    await guide.feed({ event: 'disconnected', name: '?' });
    assert.equal(await page.getAttribute('#live', 'data-state'), 'none');
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('without Bluetooth settings to open, the controller step says how to pair', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'controller');
    // Settings that opened change nothing on the page.
    await page.click('#btn-bluetooth');
    await guide.feed({ event: 'bluetooth', opened: true });
    assert.equal(await page.isVisible('#btn-bluetooth'), true);
    assert.equal(await page.isVisible('#pair-by-hand'), false);

    const mark = await guide.mark();
    await page.click('#btn-bluetooth');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'open_bluetooth' }]);
    await guide.feed({ event: 'bluetooth', opened: false });
    assert.equal(await page.isVisible('#btn-bluetooth'), false);
    assert.equal(await page.isVisible('#pair-lead'), false);
    assert.match(await text(page, '#pair-by-hand'),
      /mode appairage.*bluetoothctl.*scan on.*pair.*trust.*connect.*câble USB/s);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'h-controller');
    await fits(guide, 'guide-3-controller-pair-by-hand');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'open_bluetooth' }]);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('a button event lights its part of the drawn controller and its release puts it out', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'controller');
    const names = ['south', 'east', 'west', 'north', 'l1', 'r1', 'l2', 'r2', 'back', 'start',
      'guide', 'l3', 'r3', 'up', 'down', 'left', 'right', 'stick_up', 'stick_down',
      'stick_left', 'stick_right', 'rstick_up', 'rstick_down'];
    const lit = () => page.evaluate(() =>
      [...document.querySelectorAll('#pad .part.on')].map((p) => p.dataset.button));
    for (const name of names) {
      assert.equal(await page.locator(`#pad [data-button="${name}"]`).count(), 1, `${name} is drawn`);
      await guide.feed({ event: 'button', name, pressed: true });
      assert.deepEqual(await lit(), [name], `${name} lights alone`);
      await guide.feed({ event: 'button', name, pressed: false });
      assert.deepEqual(await lit(), [], `${name} goes out`);
    }
    // A press without any "connected" before it (the first events were
    // lost while the page loaded) still counts as a controller answering.
    assert.equal(await page.getAttribute('#live', 'data-state'), 'connected');

    // Two held at once stay lit together; the stick cap leans with the stick.
    await guide.feed({ event: 'button', name: 'stick_left', pressed: true });
    await guide.feed({ event: 'button', name: 'stick_down', pressed: true });
    assert.deepEqual((await lit()).sort(), ['stick_down', 'stick_left']);
    assert.equal(await page.getAttribute('#lcap', 'transform'), 'translate(-7 7)');
    await guide.feed({ event: 'button', name: 'stick_left', pressed: false });
    await guide.feed({ event: 'button', name: 'stick_down', pressed: false });
    assert.equal(await page.getAttribute('#lcap', 'transform'), 'translate(0 0)');

    // Names no controller has, and malformed events, light nothing and throw nothing.
    await guide.feed({ event: 'button', name: 'touchpad', pressed: true });
    await guide.feed({ event: 'button', name: 'south' });
    await guide.feed({ event: 'button', name: 'south', pressed: 'yes' });
    await guide.feed({ event: 'no_such_event' });
    assert.deepEqual(await lit(), []);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('the claude step checks for claude and can look again', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'settings');
    let mark = await guide.mark();
    await page.click('#btn-back');
    assert.deepEqual(await visibleStep(page), ['claude']);
    checksOnly(await guide.sentSince(mark), 'check_claude');
    assert.equal(await page.getAttribute('#claude-check', 'data-state'), 'checking');
    await fits(guide, 'guide-4-claude-checking');

    await guide.feed({ event: 'claude', installed: false });
    assert.equal(await page.getAttribute('#claude-check', 'data-state'), 'bad');
    assert.match(await text(page, '#claude-text'), /Je ne trouve pas claude/);
    await fits(guide, 'guide-4-claude-missing');

    mark = await guide.mark();
    await page.click('#btn-check-claude');
    checksOnly(await guide.sentSince(mark), 'check_claude');
    assert.equal(await page.getAttribute('#claude-check', 'data-state'), 'checking');
    await guide.feed({ event: 'claude', installed: true });
    assert.equal(await page.getAttribute('#claude-check', 'data-state'), 'ok');
    assert.match(await text(page, '#claude-text'), /claude est installé/);
    await fits(guide, 'guide-4-claude-found');
  } finally {
    await guide.close();
  }
});

test('the settings step picks the projects folder and switches the login item', async () => {
  const guide = await ready({
    projects_root: '~/Koruvan/DEV',
    login_item: false,
    login_item_program: '/usr/bin/brisel',
  });
  try {
    const { page } = guide;
    await goTo(guide, 'settings');
    assert.equal(await text(page, '#projects-root'), '~/Koruvan/DEV');
    assert.match(await text(page, '#projects-default'), /dossier par défaut/);

    let mark = await guide.mark();
    await page.click('#btn-pick-folder');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'pick_folder' }]);
    await guide.feed({ event: 'projects_root', path: '~/code/projets été' });
    assert.equal(await text(page, '#projects-root'), '~/code/projets été');
    assert.match(await text(page, '#projects-default'), /Par défaut.*~\/Koruvan\/DEV/);

    assert.equal(await page.isVisible('#login-card'), true);
    assert.equal(await page.getAttribute('#btn-login-item', 'aria-checked'), 'false');
    // Which Brisel starts at login: the package's here.
    assert.equal(await text(page, '#login-program'), 'Je lance\u00a0: /usr/bin/brisel');
    mark = await guide.mark();
    await page.click('#btn-login-item');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'login_item', enabled: true }]);
    await guide.feed({ event: 'login_item', enabled: true });
    assert.equal(await page.getAttribute('#btn-login-item', 'aria-checked'), 'true');
    await fits(guide, 'guide-5-settings');
    mark = await guide.mark();
    await page.click('#btn-login-item');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'login_item', enabled: false }]);
    // The switch shows what Brisel answers, not what was asked.
    await guide.feed({ event: 'login_item', enabled: true });
    assert.equal(await page.getAttribute('#btn-login-item', 'aria-checked'), 'true');
  } finally {
    await guide.close();
  }
});

test('the login item is shown only when hello carries one', async () => {
  for (const [loginItem, shown, checked] of [[null, false, null], [false, true, 'false'], [true, true, 'true']]) {
    const guide = await ready({ login_item: loginItem });
    try {
      await goTo(guide, 'settings');
      assert.equal(await guide.page.isVisible('#login-card'), shown, `login_item ${loginItem}`);
      // Without a program named, the card says nothing of one.
      assert.equal(await guide.page.isVisible('#login-program'), false);
      if (checked) {
        assert.equal(await guide.page.getAttribute('#btn-login-item', 'aria-checked'), checked);
      }
      if (loginItem === null) await fits(guide, 'guide-5-settings-no-login-item');
    } finally {
      await guide.close();
    }
  }
});

test('the connect step restarts Brisel and tells what the daemon says', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'connect');
    assert.equal(await page.getAttribute('#daemon-card', 'data-state'), 'idle');
    await fits(guide, 'guide-6-connect-idle');

    const mark = await guide.mark();
    await page.click('#btn-connect');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'connect' }]);
    assert.equal(await page.getAttribute('#daemon-card', 'data-state'), 'starting');

    await guide.feed({ event: 'ready' });
    assert.equal(await page.getAttribute('#daemon-card', 'data-state'), 'ready');
    assert.match(await text(page, '#daemon-title'), /j'attends ta manette/);
    await fits(guide, 'guide-6-connect-ready');

    await guide.feed({ event: 'daemon', line: 'connected: Pro Controller' });
    assert.equal(await page.getAttribute('#daemon-card', 'data-state'), 'connected');
    assert.match(await text(page, '#daemon-title'), /Pro Controller/);
    await fits(guide, 'guide-6-connect-connected');

    // Other lines show as they are; an ending shows as stopped.
    await guide.feed({ event: 'daemon', line: 'split_pick failed: pas de session — réessaie' });
    assert.match(await text(page, '#daemon-detail'), /split_pick failed: pas de session — réessaie/);
    await guide.feed({ event: 'daemon_exit' });
    assert.equal(await page.getAttribute('#daemon-card', 'data-state'), 'exited');
    assert.match(await text(page, '#daemon-title'), /arrêté/);
    await fits(guide, 'guide-6-connect-exited');

    // Another daemon holds the lock: that, not a plain stop, is what shows.
    await page.click('#btn-connect');
    await guide.feed({ event: 'daemon', line: 'already running — stop the other one first' });
    await guide.feed({ event: 'daemon_exit' });
    assert.equal(await page.getAttribute('#daemon-card', 'data-state'), 'elsewhere');
    assert.match(await text(page, '#daemon-title'), /tourne déjà/);
    await fits(guide, 'guide-6-connect-elsewhere');
  } finally {
    await guide.close();
  }
});

test('the live test tells whose bindings the focused tmux pane follows', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'controller');
    assert.equal(await text(page, '#last-program'), '');
    await guide.feed({ event: 'daemon', line: 'bindings: vim' });
    assert.match(await text(page, '#last-program'), /boutons de vim/);
    await guide.feed({ event: 'button', name: 'south', pressed: true });
    assert.match(await text(page, '#last-program'), /boutons de vim/);
    await guide.feed({ event: 'daemon', line: 'bindings: everywhere' });
    assert.match(await text(page, '#last-program'), /boutons de partout/);
    // The line is no message of the daemon's: its card keeps what it said.
    await goTo(guide, 'connect');
    assert.doesNotMatch(await text(page, '#daemon-detail'), /bindings/);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('the live test shows the bindings in use where the focused program has its own', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'controller');
    const mark = await guide.mark();
    await guide.feed({ event: 'daemon', line: 'bindings: vim' });
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'get_bindings', program: 'vim' }]);
    await guide.feed({
      event: 'bindings', program: 'vim',
      buttons: Object.assign({}, hello().buttons, { l2: 'keys:Escape : w Enter', south: '' }),
    });
    await guide.feed({ event: 'button', name: 'l2', pressed: true });
    assert.equal(await text(page, '#last-action'), '→ Touches\u00a0: Escape : w Enter');
    assert.match(await text(page, '#last-program'), /boutons de vim/);
    await guide.feed({ event: 'button', name: 'south', pressed: true });
    assert.equal(await text(page, '#last-action'), '→ aucune action');
    // Back in a pane without a table of its own: the general bindings.
    await guide.feed({ event: 'daemon', line: 'bindings: everywhere' });
    await guide.feed({ event: 'button', name: 'l2', pressed: true });
    assert.equal(await text(page, '#last-action'), '→ Nouveau volet avec claude');
    // Bindings told for another program than the focused one are not used.
    await guide.feed({ event: 'daemon', line: 'bindings: less' });
    await guide.feed({ event: 'button', name: 'l2', pressed: true });
    assert.equal(await text(page, '#last-action'), '→ Nouveau volet avec claude');
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('the last step sums up, checks again and finishes', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await guide.feed({ event: 'connected', name: 'Xbox Wireless Controller' });
    await guide.feed({ event: 'ready' });
    const mark = await guide.mark();
    await goTo(guide, 'finish');
    const asked = [...new Set((await guide.sentSince(mark)).map((c) => c.cmd))].sort();
    assert.deepEqual(asked, ['check_claude', 'check_tmux']);
    await guide.feed({ event: 'tmux', installed: true, running: true });
    await guide.feed({ event: 'claude', installed: true });
    const states = await page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('#summary [data-item]')].map((li) => [li.dataset.item, li.dataset.state])));
    assert.deepEqual(states, { terminal: 'ok', controller: 'ok', claude: 'ok', projects: 'ok', daemon: 'ok' });
    assert.match(await text(page, '#summary'), /Xbox Wireless Controller/);
    assert.equal(await text(page, '#btn-next'), 'Terminer');
    await fits(guide, 'guide-7-finish');

    const before = await guide.mark();
    await page.click('#btn-next');
    assert.deepEqual(await guide.sentSince(before), [{ cmd: 'finish' }]);
  } finally {
    await guide.close();
  }
});

// Closing the guide starts a stopped Brisel only when tmux answers: the
// summary promises that start only then, and otherwise says what to do.
test('the last step promises a start on close only when tmux answers', async () => {
  const cases = [
    { tmux: { installed: true, running: true }, state: 'unknown', says: /démarre quand tu fermes ce guide/ },
    { tmux: { installed: true, running: false }, state: 'bad', says: /^Ouvre tmux.*«\sDémarrer\s»/ },
    { tmux: { installed: false, running: false }, state: 'bad', says: /^Installe tmux.*«\sDémarrer\s»/ },
  ];
  for (const { tmux, state, says } of cases) {
    const guide = await ready();
    try {
      const { page } = guide;
      await goTo(guide, 'finish');
      await guide.feed({ event: 'tmux', ...tmux });
      const item = '#summary [data-item="daemon"]';
      assert.equal(await page.getAttribute(item, 'data-state'), state, JSON.stringify(tmux));
      assert.match(await text(page, `${item} .check-text`), says, JSON.stringify(tmux));
      const cut = await page.$eval(`${item} .check-text`, (el) => el.scrollWidth > el.clientWidth);
      assert.equal(cut, false, `the summary line is cut: ${JSON.stringify(tmux)}`);
      if (!tmux.running) await fits(guide, `guide-7-finish-no-tmux-${tmux.installed ? 'session' : 'install'}`);
    } finally {
      await guide.close();
    }
  }
});

// The rail's steps and the summary say what is true: green only for a
// check that passed, whatever steps were visited.
test('the rail turns a step green only when its check passed', async () => {
  const guide = await ready({ projects_root_exists: false });
  try {
    const { page } = guide;
    const rail = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.step-link')]
      .map((l) => [l.dataset.goto, l.classList.contains('done') ? 'ok' : l.classList.contains('failed') ? 'bad' : ''])));
    // Straight to the end, past steps never visited.
    await goTo(guide, 'finish');
    await guide.feed({ event: 'tmux', installed: false, running: false });
    await guide.feed({ event: 'claude', installed: false });
    assert.deepEqual(await rail(), {
      welcome: 'ok', terminal: 'bad', controller: '', claude: 'bad', settings: 'bad', connect: '', finish: '',
    });
    await guide.feed({ event: 'tmux', installed: true, running: true });
    await guide.feed({ event: 'claude', installed: true });
    await guide.feed({ event: 'connected', name: 'Xbox Wireless Controller' });
    await guide.feed({ event: 'projects_root', path: '~/Projets' });
    await guide.feed({ event: 'ready' });
    assert.deepEqual(await rail(), {
      welcome: 'ok', terminal: 'ok', controller: 'ok', claude: 'ok', settings: 'ok', connect: 'ok', finish: '',
    });
    await guide.feed({ event: 'daemon_exit' });
    assert.equal((await rail()).connect, 'bad');
  } finally {
    await guide.close();
  }
});

// The last step's heading says "C'est prêt" only when nothing is left to
// do, and otherwise what is left.
test('the last step says what is left to do before it says it is ready', async () => {
  const allGood = [
    { event: 'tmux', installed: true, running: true },
    { event: 'claude', installed: true },
    { event: 'connected', name: 'Xbox Wireless Controller' },
    { event: 'ready' },
  ];
  const cases = [
    { name: 'all good', hello: {}, events: allGood, heading: /^C'est prêt\s!/, items: {} },
    { name: 'no tmux', hello: {}, events: [...allGood, { event: 'tmux', installed: false, running: false }],
      heading: /^Il reste à installer tmux$/, items: { terminal: 'bad' } },
    { name: 'no projects folder', hello: { projects_root_exists: false }, events: allGood,
      heading: /^Il reste à créer ton dossier de projets$/, items: { projects: 'bad' },
      says: /Le dossier ~\/Koruvan\/DEV n'existe pas/ },
    { name: 'nothing yet', hello: { projects_root_exists: false },
      events: [{ event: 'tmux', installed: false, running: false }, { event: 'claude', installed: false }],
      heading: /^Il reste 4 choses à faire$/, items: { terminal: 'bad', claude: 'bad', projects: 'bad' } },
  ];
  for (const c of cases) {
    const guide = await ready(c.hello);
    try {
      const { page } = guide;
      await goTo(guide, 'finish');
      for (const event of c.events) await guide.feed(event);
      assert.match(await text(page, '#h-finish'), c.heading, c.name);
      const states = await page.evaluate(() => Object.fromEntries(
        [...document.querySelectorAll('#summary [data-item]')].map((li) => [li.dataset.item, li.dataset.state])));
      for (const [item, state] of Object.entries(c.items)) assert.equal(states[item], state, `${c.name}: ${item}`);
      if (c.heading.source.startsWith("^C'est")) {
        assert.deepEqual(Object.values(states).filter((s) => s === 'bad'), [], `${c.name}: no red cross`);
      }
      if (c.says) assert.match(await text(page, '#summary'), c.says, c.name);
      await fits(guide, `guide-7-finish-${c.name.replaceAll(' ', '-')}`);
    } finally {
      await guide.close();
    }
  }
});

test('mode switches between the guide and the controls without reloading', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'claude');
    await page.evaluate(() => { window.__kept = 'same page'; });
    let mark = await guide.mark();
    await guide.feed({ event: 'mode', mode: 'controls' });
    assert.equal(await page.isVisible('#controls'), true);
    assert.equal(await page.isVisible('#guide'), false);
    // It asks again for the settings, which may have changed meanwhile.
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'hello' }, { cmd: 'get_settings' }]);
    await guide.feed(hello({ mode: 'controls' }));
    assert.equal(await page.isVisible('#controls'), true);

    mark = await guide.mark();
    await guide.feed({ event: 'mode', mode: 'guide' });
    assert.equal(await page.isVisible('#guide'), true);
    assert.deepEqual(await visibleStep(page), ['claude'], 'the guide stays where it was');
    assert.equal(await page.evaluate(() => window.__kept), 'same page');
    // An unknown mode changes nothing.
    await guide.feed({ event: 'mode', mode: 'other' });
    assert.equal(await page.isVisible('#guide'), true);
  } finally {
    await guide.close();
  }
});

// The sheet's rows: button → [action shown, second line].
async function sheetRows(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.binding')].map((li) => {
    const choice = li.querySelector('.b-choice');
    const action = choice ? choice.selectedOptions[0].textContent : li.querySelector('.b-fixed').textContent;
    return [li.dataset.button, [action, li.querySelector('.b-sub').textContent]];
  })));
}

test('the controls sheet lists every binding in plain French, with Nintendo names', async () => {
  for (const nintendo of [true, false]) {
    const guide = await ready({ mode: 'controls', nintendo_labels: nintendo });
    try {
      const { page } = guide;
      assert.equal(await page.isVisible('#controls'), true);
      const rows = await sheetRows(page);
      assert.equal(Object.keys(rows).length, 21, 'one row per bindable button, and the long press of start');
      assert.equal(rows.l3[0], 'Rien', 'a button without a binding offers one');
      assert.equal(rows.south[0], 'Entrée');
      assert.equal(rows.east[0], 'Échap');
      assert.equal(rows.up[0], 'Volet du dessus');
      assert.equal(rows.l2[0], 'Nouveau volet avec claude');
      assert.equal(rows.r2[0], 'Parler (tant que tu appuies)');
      // With Nintendo labels on, south is the printed A and east the printed B;
      // off, they follow the position: south is B, east is A.
      assert.match(rows.south[1], nintendo ? /Nintendo A/ : /Nintendo B/);
      assert.match(rows.east[1], nintendo ? /Nintendo B/ : /Nintendo A/);
      assert.match(rows.west[1], /Nintendo Y/);
      assert.match(rows.north[1], /Nintendo X/);
      assert.equal(rows.start[0], 'Quitter claude et fermer le volet');
      assert.equal(await text(page, '.binding[data-button="start"] .b-name'), 'Start maintenu');
      await fits(guide, nintendo ? 'controls-nintendo-labels' : 'controls-position-labels');
      assert.deepEqual(guide.errors, []);
    } finally {
      await guide.close();
    }
  }
});

test('the sheet follows the file: added, unknown and empty bindings', async () => {
  const guide = await ready({
    mode: 'controls',
    buttons: Object.assign({}, hello().buttons, {
      south: 'escape', l3: 'close_pane', start: 'enter', r3: '', paddle1: 'my_action',
    }),
    start_hold_action: 'close_tab',
  });
  try {
    const { page } = guide;
    const rows = await sheetRows(page);
    assert.equal(rows.south[0], 'Échap');
    assert.equal(rows.l3[0], 'Fermer le volet');
    assert.equal(rows.paddle1[0], 'my_action', 'an action it does not know shows by name');
    assert.equal(rows.r3[0], 'Rien', 'an empty binding is no action');
    assert.equal(rows.start[0], "Fermer l'onglet", 'start shows its long press, not a binding');

    // A press lights its row, a release puts it out.
    await guide.feed({ event: 'button', name: 'l3', pressed: true });
    assert.deepEqual(await page.evaluate(() =>
      [...document.querySelectorAll('.binding.on')].map((li) => li.dataset.button)), ['l3']);
    await fits(guide, 'controls-pressed');
    await guide.feed({ event: 'button', name: 'l3', pressed: false });
    assert.equal(await page.locator('.binding.on').count(), 0);
  } finally {
    await guide.close();
  }
});

test('the sheet fits with every button bound', async () => {
  const all = ['south', 'east', 'west', 'north', 'up', 'down', 'left', 'right', 'l1', 'r1',
    'l2', 'r2', 'stick_up', 'stick_down', 'stick_left', 'stick_right', 'back', 'guide', 'l3',
    'r3', 'rstick_up', 'rstick_down', 'extra_one', 'extra_two'];
  const buttons = Object.fromEntries(all.map((b) => [b, 'new_tab_claude']));
  const guide = await ready({ mode: 'controls', buttons });
  try {
    // The 20 bindable buttons, the long press of start, and the four others.
    assert.equal(await guide.page.locator('.binding').count(), 25);
    await fits(guide, 'controls-every-button');
  } finally {
    await guide.close();
  }
});

test('the sheet without settings says so and still closes', async () => {
  const guide = await openGuide(browser);
  try {
    await guide.feed({ event: 'mode', mode: 'controls' });
    assert.equal(await guide.page.isVisible('#controls-empty'), true);
    await fits(guide, 'controls-unreadable-settings');
    const mark = await guide.mark();
    await guide.page.click('#btn-close');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'close' }]);
  } finally {
    await guide.close();
  }
});

test('the guide works from the keyboard', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
    // Tab reaches the main button; Enter and Space press it.
    for (let i = 0; i < 12 && (await focused()) !== 'btn-next'; i++) await page.keyboard.press('Tab');
    assert.equal(await focused(), 'btn-next');
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(outline, 'none', 'the focused button shows it');
    await page.keyboard.press('Enter');
    assert.deepEqual(await visibleStep(page), ['terminal']);
    await page.keyboard.press('Space');
    assert.deepEqual(await visibleStep(page), ['controller']);
    // The steps on the side take the focus in order, and open their step.
    await page.focus('.step-link[data-goto="welcome"]');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.goto), 'claude');
    const mark = await guide.mark();
    await page.keyboard.press('Enter');
    assert.deepEqual(await visibleStep(page), ['claude']);
    checksOnly(await guide.sentSince(mark), 'check_claude');
    // Then Tab goes from the step's title into the step.
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'btn-check-claude');
    await screenshot(page, 'guide-keyboard-focus');
  } finally {
    await guide.close();
  }
});

// Past the last control Tab comes back into the page, to a control that
// shows its focus and answers Return; Escape closes the window.
test('Tab stays in the page and Escape closes the window', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return el && el !== document.body ? (el.id || el.dataset.goto) : null;
    });
    await page.focus('#btn-next');
    await page.keyboard.press('Tab');
    const stop = await focused();
    assert.ok(stop, 'the Tab after "C\'est parti" stays on a control of the page');
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(outline, 'none', 'the control shows it has the focus');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'btn-next');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement !== document.body), true);
    assert.deepEqual(await visibleStep(page), [stop === 'btn-next' ? 'terminal' : stop],
      'Return acts on the control');

    for (const mode of ['guide', 'controls']) {
      await guide.feed({ event: 'mode', mode });
      const mark = await guide.mark();
      await page.keyboard.press('Escape');
      assert.deepEqual((await guide.sentSince(mark)).filter((c) => c.cmd !== 'hello'), [{ cmd: 'close' }], mode);
    }
  } finally {
    await guide.close();
  }
});

test('the controller step names a button on one line, and the tmux step says what tmux is to Brisel', async () => {
  const guide = await ready({ nintendo_labels: true });
  try {
    const { page } = guide;
    await goTo(guide, 'controller');
    await guide.feed({ event: 'connected', name: 'Pro Controller' });
    await guide.feed({ event: 'button', name: 'south', pressed: true });
    assert.equal(await text(page, '#last-brands'), 'Croix · A · Nintendo A');
    const lines = await page.$eval('#last-brands', (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    assert.equal(lines, 1, 'the labels stay on one line');

    await goTo(guide, 'terminal');
    const lead = await text(page, '.step[data-step="terminal"] .lead');
    assert.doesNotMatch(lead, /chaque volet un volet/);
    assert.match(lead, /fenêtre tmux est un onglet/);
    assert.match(lead, /volet tmux est une session où tourne une commande/);
    assert.doesNotMatch(await text(page, '#h-terminal'), /^tmux, ton terminal$/);
    assert.doesNotMatch(await text(page, '.plan'), /tmux, ton terminal/);
  } finally {
    await guide.close();
  }
});

test('the page asks for nothing outside its own folder', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    // Walk every step and both modes, with every kind of event.
    for (const step of ['terminal', 'controller', 'claude', 'settings', 'connect', 'finish']) {
      await goTo(guide, step);
    }
    await guide.feed({ event: 'tmux', installed: false, running: false });
    await guide.feed({ event: 'connected', name: '<img src="https://example.invalid/x.png">' });
    await guide.feed({ event: 'button', name: 'south', pressed: true });
    await guide.feed({ event: 'daemon', line: '<link rel="stylesheet" href="http://127.0.0.1:9/">' });
    await guide.feed({ event: 'mode', mode: 'controls' });
    await guide.feed(hello({ mode: 'controls' }));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

    const folder = new URL(`file://${PAGE_DIR}/`).href;
    assert.ok(guide.requests.length >= 3, 'the page, its style and its script were seen');
    for (const url of guide.requests) {
      assert.ok(url.startsWith(folder), `${url} stays in ${folder}`);
    }
    // The page declares the same rule for itself.
    const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    assert.match(csp, /default-src 'none'/);
    assert.match(csp, /frame-src 'none'/);
    assert.doesNotMatch(csp, /https?:|\*|unsafe/);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

// Opened while Brisel already runs (from its menu, on a later day), the
// guide says it runs: no "Connect" to click, no start promised on close.
test('a guide opened while Brisel runs says that it runs', async () => {
  const guide = await ready({ daemon_running: true });
  try {
    const { page } = guide;
    await goTo(guide, 'connect');
    assert.equal(await page.getAttribute('#daemon-card', 'data-state'), 'running');
    assert.match(await text(page, '#daemon-title'), /Je tourne/);
    assert.doesNotMatch(await text(page, '#daemon-detail'), /Clique sur/);
    assert.equal(await text(page, '#btn-connect'), 'Relancer Brisel');
    assert.equal(await page.isVisible('#rail-daemon'), true);
    await fits(guide, 'guide-6-connect-running');

    await goTo(guide, 'finish');
    await guide.feed({ event: 'tmux', installed: true, running: true });
    const item = '#summary [data-item="daemon"]';
    assert.equal(await page.getAttribute(item, 'data-state'), 'ok');
    assert.equal(await text(page, `${item} .check-text`), 'Brisel tourne');
    assert.doesNotMatch(await text(page, '#summary'), /quand tu fermes ce guide/);
    assert.equal(await page.evaluate(() =>
      document.querySelector('.step-link[data-goto="connect"]').classList.contains('done')), true);

    // What the daemon says later still counts: an ending shows as stopped.
    await guide.feed({ event: 'daemon_exit' });
    assert.equal(await page.getAttribute('#daemon-card', 'data-state'), 'exited');
  } finally {
    await guide.close();
  }
});

// A first run's default projects folder does not exist yet: the settings
// step is red, and its page says why and what to do.
test('the settings step says that the projects folder is missing and what to do', async () => {
  const cases = [
    { root: '~/Koruvan/DEV', says: /^Ce dossier \(celui par défaut\) n'existe pas encore\./ },
    { root: '~/ailleurs', says: /^Ce dossier n'existe pas\./ },
  ];
  for (const { root, says } of cases) {
    const guide = await ready({ projects_root: root, projects_root_exists: false });
    try {
      const { page } = guide;
      await goTo(guide, 'settings');
      assert.equal(await page.evaluate(() =>
        document.querySelector('.step-link[data-goto="settings"]').classList.contains('failed')), true);
      const said = await text(page, '#projects-default');
      assert.match(said, says, root);
      assert.match(said, /«\sChoisir un dossier…\s»/, root);
      assert.doesNotMatch(said, /C'est le dossier par défaut/, root);
      await fits(guide, `guide-5-settings-missing${root === '~/ailleurs' ? '-chosen' : ''}`);
      // Once a folder is chosen, the step says no more of it.
      await guide.feed({ event: 'projects_root', path: '~/code' });
      assert.doesNotMatch(await text(page, '#projects-default'), /n'existe pas/, root);
    } finally {
      await guide.close();
    }
  }
});

// A settings file that does not read while Brisel runs: the guide says why
// (with the file and the line, as the sheet does), keeps what does not come
// from the file, and offers nothing that would stop the running daemon.
test('a broken settings file: the guide says why and never stops the daemon', async () => {
  const guide = await openGuide(browser);
  try {
    const { page } = guide;
    const message = '~/.config/velkor/config.toml:3: une chaîne de texte n\'est pas fermée';
    await guide.feed({ event: 'settings_error', message, mode: 'guide' });
    await guide.feed({ event: 'hello', mode: 'guide', settings_error: message,
      default_projects_root: '~/Koruvan/DEV', login_item: true, daemon_running: true });
    await goTo(guide, 'settings');
    assert.equal(await page.isVisible('#settings-broken'), true);
    assert.match(await text(page, '#settings-broken'), /config\.toml:3: une chaîne/);
    assert.equal(await page.isDisabled('#btn-pick-folder'), true);
    assert.equal(await page.isVisible('#projects-root'), false);
    assert.equal(await page.isVisible('#login-card'), true);
    assert.equal(await page.isVisible('#rail-daemon'), true);
    assert.equal(await text(page, '#rail-daemon-text'), 'En marche');
    await fits(guide, 'guide-broken-file-settings');
    await goTo(guide, 'connect');
    assert.equal(await text(page, '#btn-connect'), 'Relancer Brisel');
    assert.equal(await page.isDisabled('#btn-connect'), true);
    assert.match(await text(page, '#daemon-detail'), /config\.toml:3:.*Je continue/);
    await fits(guide, 'guide-broken-file-connect');
    const mark = await guide.mark();
    await page.click('#btn-connect', { force: true });
    assert.deepEqual(withoutChecks(await guide.sentSince(mark)), []);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

// The daemon rumbles the pad at a bell; the live test shows it, says how to
// try it, or why it cannot (Brisel not running, the rumble turned off).
test('the live test shows a bell\'s rumble', async () => {
  const rang = /^Une cloche a sonné dans main:1 \(sh\)\u00a0: ta manette a vibré\.$/;
  const cases = [
    // settings, the note before a bell, after it, whether the pad shakes
    [{}, /^Quand Brisel tourne, une cloche dans tmux fait vibrer ta manette\.$/, rang, true],
    [{ daemon_running: true },
      /^Pour sentir une cloche\u00a0: tape sleep 3; printf '\\a' dans un volet tmux, puis reviens ici\.$/,
      rang, true],
    [{ rumble_on_bell: false, daemon_running: true },
      /^La vibration à une cloche est coupée dans tes réglages \(rumble_on_bell\)\.$/,
      /coupée/, false],
  ];
  for (const [overrides, before, after, shakes] of cases) {
    const what = JSON.stringify(overrides);
    const guide = await ready(overrides);
    try {
      const { page } = guide;
      await goTo(guide, 'controller');
      await guide.feed({ event: 'connected', name: 'DualSense Wireless Controller' });
      assert.match(await text(page, '#bell-note'), before, what);
      await fits(guide, 'guide-3-controller-bell-' + (overrides.daemon_running ? 'running' : 'idle'));
      await guide.feed({ event: 'daemon', line: 'pane waiting: main:1 (sh)' });
      assert.match(await text(page, '#bell-note'), after, what);
      assert.equal(await page.evaluate(() => document.getElementById('pad').classList.contains('rumbling')),
        shakes, what);
      if (shakes) await fits(guide, 'guide-3-controller-bell-rang');
    } finally {
      await guide.close();
    }
  }
});

test('the welcome lists as many steps as the counter counts', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    const listed = await page.locator('.plan li').count();
    await page.click('#btn-next');
    assert.equal(await text(page, '#progress'), 'Étape 1 sur ' + listed);
  } finally {
    await guide.close();
  }
});

test('the daemon lines in its own fixed words read in French', async () => {
  const cases = [
    ['error: ~/.config/velkor/config.toml:2: une valeur manque', 'Erreur\u00a0: ~/.config/velkor/config.toml:2: une valeur manque'],
    ['tmux connection lost — waiting for tmux', 'tmux est parti\u00a0: je l\'attends.'],
    ['waiting for tmux — start tmux in a terminal', 'J\'attends tmux\u00a0: ouvre-le dans un terminal.'],
    ['pane waiting: main:2', 'Un volet t\'attend\u00a0: main:2'],
  ];
  const guide = await ready({ daemon_running: true });
  try {
    const { page } = guide;
    await goTo(guide, 'connect');
    for (const [line, french] of cases) {
      await guide.feed({ event: 'daemon', line });
      assert.equal(await text(page, '#daemon-detail'), french);
    }
  } finally {
    await guide.close();
  }
});

test('"Contrôles…" over the guide keeps a way back to the page it was on', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'claude');
    await guide.feed({ event: 'mode', mode: 'controls' });
    assert.equal(await page.evaluate(() => document.body.dataset.mode), 'controls');
    assert.equal(await page.isVisible('#btn-controls-back'), true);
    await page.click('#btn-controls-back');
    assert.equal(await page.evaluate(() => document.body.dataset.mode), 'guide');
    assert.deepEqual(await visibleStep(page), ['claude']);
  } finally {
    await guide.close();
  }
});

test('the projects folder reads as a value, not as a field to type in', async () => {
  const guide = await ready();
  try {
    const { page } = guide;
    await goTo(guide, 'settings');
    const look = await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('projects-root'));
      return [style.borderTopStyle, style.backgroundColor];
    });
    assert.deepEqual(look, ['none', 'rgba(0, 0, 0, 0)']);
  } finally {
    await guide.close();
  }
});
