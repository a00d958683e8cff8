// The editable sheet of controls with the native side stubbed: a choice made
// from the keyboard, a controller press that selects its row, "Par défaut"
// and "Tout remettre par défaut", the everyday settings, the refusal shown
// with the file and its line, and the entry at the end of the guide.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openGuide, hello, overflowReport, screenshot, HELLO, WIDTH, HEIGHT } from './harness.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const DEFAULTS = {
  buttons: HELLO.buttons,
  start_hold_action: 'exit_and_close',
  new_session_command: 'claude',
  nintendo_labels: true,
  right_stick_scroll: 'wheel',
  push_to_talk_mode: 'claude',
};

// The `settings` answer for `buttons` laid over the defaults.
function settings(overrides, buttons) {
  return Object.assign({ event: 'settings' }, DEFAULTS, {
    buttons: Object.assign({}, HELLO.buttons, buttons || {}),
    defaults: DEFAULTS,
    file: '~/.config/velkor/config.toml',
  }, overrides || {});
}

// The sheet open with its settings: `hello` in controls mode asks for them.
async function sheet(overrides, buttons) {
  const guide = await openGuide(browser);
  await guide.feed(hello({ mode: 'controls' }));
  assert.deepEqual(await guide.sent(), [{ cmd: 'hello' }, { cmd: 'get_settings' }]);
  await guide.feed(settings(overrides, buttons));
  return guide;
}

const focusedRow = (page) => page.evaluate(() => {
  const row = document.activeElement && document.activeElement.closest('.binding');
  return row ? row.dataset.button : null;
});
const shownAction = (page, button) => page.evaluate((b) =>
  document.querySelector(`.binding[data-button="${b}"] .b-choice`).selectedOptions[0].textContent, button);

async function fits(guide, shot) {
  assert.deepEqual(await overflowReport(guide.page), [], `${shot} fits ${WIDTH}×${HEIGHT}`);
  await screenshot(guide.page, shot);
}

test('an action is chosen from the keyboard and the answer is shown', async () => {
  const guide = await sheet();
  try {
    const { page } = guide;
    await fits(guide, 'controls-editable');
    // Tab from the title reaches the first row's chooser.
    await page.focus('#h-controls');
    await page.keyboard.press('Tab');
    assert.equal(await focusedRow(page), 'south');
    const labels = await page.evaluate(() =>
      [...document.querySelector('.binding[data-button="south"] .b-choice').options].map((o) => o.textContent));
    assert.equal(labels[0], 'Rien');
    assert.equal(labels.length, 25, 'no action and the whole vocabulary');
    assert.ok(labels.includes('Nouvel onglet, choix du projet'));
    assert.ok(labels.includes('Aller au volet qui a sonné'));
    let mark = await guide.mark();
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'set_binding', button: 'south', action: 'escape' }]);
    // The row shows what the file then says, and that it differs.
    await guide.feed(settings({}, { south: 'escape' }));
    assert.equal(await shownAction(page, 'south'), 'Échap');
    assert.equal(await page.locator('.binding.changed').count(), 1);
    assert.equal(await focusedRow(page), 'south', 'the focus stays on the row');
    await fits(guide, 'controls-changed-row');
    // Tab reaches its "Par défaut", which puts the default back.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Par défaut');
    mark = await guide.mark();
    await page.keyboard.press('Enter');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'reset_bindings', button: 'south' }]);
    await guide.feed(settings());
    assert.equal(await shownAction(page, 'south'), 'Entrée');
    assert.equal(await page.locator('.binding.changed').count(), 0);
    assert.equal(await page.locator('.b-reset').count(), 0);
    // "Rien" unbinds.
    mark = await guide.mark();
    await page.selectOption('.binding[data-button="r2"] .b-choice', '');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'set_binding', button: 'r2', action: '' }]);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('a press on the controller selects its row', async () => {
  const guide = await sheet();
  try {
    const { page } = guide;
    await guide.feed({ event: 'button', name: 'l3', pressed: true });
    assert.equal(await focusedRow(page), 'l3');
    assert.equal(await page.locator('.binding.selected').count(), 1);
    await guide.feed({ event: 'button', name: 'l3', pressed: false });
    // The keyboard then changes that row.
    let mark = await guide.mark();
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'set_binding', button: 'l3', action: 'enter' }]);
    // Start selects the row of its long press; a stick direction its own.
    await guide.feed({ event: 'button', name: 'start', pressed: true });
    assert.equal(await focusedRow(page), 'start');
    await guide.feed({ event: 'button', name: 'stick_left', pressed: true });
    assert.equal(await focusedRow(page), 'stick_left');
    mark = await guide.mark();
    // A button without a row (the right stick scrolls) changes nothing.
    await guide.feed({ event: 'button', name: 'rstick_up', pressed: true });
    assert.equal(await focusedRow(page), 'stick_left');
    assert.deepEqual(await guide.sentSince(mark), []);
  } finally {
    await guide.close();
  }
});

test('everything goes back to the defaults after a second click', async () => {
  const guide = await sheet({ start_hold_action: 'close_tab' }, { south: 'escape', l3: 'split' });
  try {
    const { page } = guide;
    assert.equal(await page.locator('.binding.changed').count(), 3);
    const mark = await guide.mark();
    await page.click('#btn-reset-all');
    assert.deepEqual(await guide.sentSince(mark), [], 'one click alone resets nothing');
    assert.match(await page.locator('#btn-reset-all').innerText(), /Vraiment/);
    await page.click('#btn-reset-all');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'reset_bindings' }]);
  } finally {
    await guide.close();
  }
});

test('the everyday settings send their changes', async () => {
  const guide = await sheet({ new_session_command: 'claude --continue', right_stick_scroll: 'surprise' });
  try {
    const { page } = guide;
    assert.equal(await page.inputValue('#set-command'), 'claude --continue');
    assert.equal(await page.inputValue('#set-scroll'), 'off', 'any other value scrolls nothing');
    assert.equal(await page.getAttribute('#set-nintendo', 'aria-checked'), 'true');
    const mark = await guide.mark();
    await page.selectOption('#set-scroll', 'page');
    await page.selectOption('#set-talk', 'key');
    await page.click('#set-nintendo');
    await page.fill('#set-command', 'vim');
    await page.keyboard.press('Enter');
    assert.deepEqual(await guide.sentSince(mark), [
      { cmd: 'set_setting', key: 'right_stick_scroll', value: 'page' },
      { cmd: 'set_setting', key: 'push_to_talk_mode', value: 'key' },
      { cmd: 'set_setting', key: 'nintendo_labels', value: false },
      { cmd: 'set_setting', key: 'new_session_command', value: 'vim' },
    ]);
    await guide.feed(settings({ nintendo_labels: false }));
    assert.equal(await page.getAttribute('#set-nintendo', 'aria-checked'), 'false');
    assert.match(await page.locator('.binding[data-button="south"] .b-sub').innerText(), /Nintendo B/);
  } finally {
    await guide.close();
  }
});

test('a refusal shows its reason with the file and the line', async () => {
  const guide = await sheet();
  try {
    const { page } = guide;
    await page.selectOption('.binding[data-button="south"] .b-choice', 'split');
    const message = '/home/zoé/.config/velkor/config.toml:3:9: Error while parsing key-value pair';
    await guide.feed({ event: 'settings_error', message });
    assert.equal(await page.isVisible('#controls-error'), true);
    assert.equal(await page.locator('#controls-error-detail').innerText(), message);
    // The row keeps what the file says.
    await guide.feed(settings());
    assert.equal(await shownAction(page, 'south'), 'Entrée');
    assert.equal(await page.isVisible('#controls-error'), false, 'the next answer clears it');
    await guide.feed({ event: 'settings_error', message });
    await fits(guide, 'controls-refused');
  } finally {
    await guide.close();
  }
  // Without any settings, the sheet says why.
  const bare = await openGuide(browser);
  try {
    await bare.feed({ event: 'mode', mode: 'controls' });
    await bare.feed({ event: 'settings_error', message: '~/.config/velkor/config.toml:2:1: bad' });
    assert.equal(await bare.page.isVisible('#controls-empty'), true);
    assert.equal(await bare.page.locator('#controls-empty-detail').innerText(),
      '~/.config/velkor/config.toml:2:1: bad');
    assert.equal(await bare.page.locator('.binding').count(), 0);
    await fits(bare, 'controls-unreadable-with-reason');
  } finally {
    await bare.close();
  }
});

test('the last step of the guide opens the sheet and comes back', async () => {
  const guide = await openGuide(browser);
  try {
    const { page } = guide;
    await guide.feed(hello());
    await page.click('.step-link[data-goto="finish"]');
    const mark = await guide.mark();
    await page.click('#btn-edit-controls');
    assert.equal(await page.isVisible('#controls'), true);
    assert.ok((await guide.sentSince(mark)).some((c) => c.cmd === 'get_settings'));
    await guide.feed(settings());
    assert.equal(await page.isVisible('#btn-controls-back'), true);
    await page.click('#btn-controls-back');
    assert.equal(await page.isVisible('#guide'), true);
    assert.equal(await page.isVisible('.step[data-step="finish"]'), true);
  } finally {
    await guide.close();
  }
});

test('a program of the file shows its own bindings and edits them', async () => {
  const programs = ['vim', 'less|man'];
  const guide = await sheet({ programs });
  try {
    const { page } = guide;
    assert.equal(await page.isVisible('#program-pick'), true);
    const labels = await page.evaluate(() =>
      [...document.querySelector('#controls-program').options].map((o) => o.textContent));
    assert.deepEqual(labels, ['Partout', 'vim', 'less, man']);
    let mark = await guide.mark();
    await page.selectOption('#controls-program', 'vim');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'get_settings', program: 'vim' }]);
    // vim's table binds l2 to keys of its own and north; the rest is general.
    const general = Object.assign({}, HELLO.buttons, { south: 'escape' });
    await guide.feed(settings({
      programs, program: 'vim', program_buttons: ['l2', 'north'], general,
    }, { south: 'escape', l2: 'keys:Escape : w Enter', north: 'split' }));
    assert.equal(await page.inputValue('#controls-program'), 'vim');
    assert.equal(await shownAction(page, 'l2'), 'Touches\u00a0: Escape : w Enter');
    assert.equal(await shownAction(page, 'north'), 'Couper le volet en deux');
    assert.equal(await shownAction(page, 'south'), 'Échap');
    const changed = await page.evaluate(() =>
      [...document.querySelectorAll('.binding.changed')].map((li) => li.dataset.button));
    assert.deepEqual(changed.sort(), ['l2', 'north'], 'only the rows of its table');
    assert.equal(await page.locator('.binding[data-button="start"]').count(), 0);
    assert.match(await page.locator('#controls-sub').innerText(), /Pour vim seulement/);
    await fits(guide, 'controls-program');
    // An edit and "Par défaut" carry the program.
    mark = await guide.mark();
    await page.selectOption('.binding[data-button="r1"] .b-choice', 'close_tab');
    await page.click('.binding[data-button="north"] .b-reset');
    assert.deepEqual(await guide.sentSince(mark), [
      { cmd: 'set_binding', button: 'r1', action: 'close_tab', program: 'vim' },
      { cmd: 'reset_bindings', button: 'north', program: 'vim' },
    ]);
    // The answer to an everyday setting is general: vim's rows are asked again.
    mark = await guide.mark();
    await guide.feed(settings({ programs }, { south: 'escape' }));
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'get_settings', program: 'vim' }]);
    assert.equal(await shownAction(page, 'l2'), 'Touches\u00a0: Escape : w Enter');
    // Back to "Partout": commands lose the program again.
    mark = await guide.mark();
    await page.selectOption('#controls-program', '');
    await guide.feed(settings({ programs }, { south: 'escape' }));
    await page.selectOption('.binding[data-button="r1"] .b-choice', 'close_tab');
    assert.deepEqual(await guide.sentSince(mark), [
      { cmd: 'get_settings' },
      { cmd: 'set_binding', button: 'r1', action: 'close_tab' },
    ]);
    assert.equal(await page.locator('.binding[data-button="start"]').count(), 1);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
  // A file without program tables shows no selector.
  const plain = await sheet();
  try {
    assert.equal(await plain.page.isVisible('#program-pick'), false);
  } finally {
    await plain.close();
  }
});
