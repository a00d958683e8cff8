// The editable sheet of controls with the native side stubbed: a choice sent
// only once confirmed (arrow keys send nothing), a controller press that
// selects its row, every name and action whole, keys and text typed in a
// field that Brisel checks, a row whose action Brisel ignores, "Par défaut"
// and "Remettre tous les boutons par défaut", the everyday settings, the
// refusal shown above rows that keep their place, unreadable settings, and
// the entry at the end of the guide.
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

// Each row's chooser, as the page lists them (button names).
const rowOrder = (page) => page.evaluate(() => [...document.querySelectorAll('#bindings .binding')].map((li) => li.dataset.button));

test('a choice is sent once, when it is confirmed; arrow steps send nothing', async () => {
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
    assert.equal(labels.length, 27, 'no action, the whole vocabulary, then keys and text of ones own');
    assert.ok(labels.includes('Nouvel onglet, choix du projet'));
    assert.ok(labels.includes('Aller au volet qui a sonné'));
    assert.deepEqual(labels.slice(-2), ['Touches…', 'Texte…']);
    // Arrows, pages, Home, End and letters on the closed chooser change no
    // binding: the arrows go from row to row instead (down and up by a line
    // of two rows, left and right to the neighbour).
    const order = await rowOrder(page);
    let mark = await guide.mark();
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRow(page), order[10]);
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedRow(page), order[11]);
    for (const key of ['ArrowUp', 'ArrowLeft', 'Home', 'End', 'PageDown', 'e']) await page.keyboard.press(key);
    assert.deepEqual(await guide.sentSince(mark), [], 'no step is sent');
    assert.equal(await shownAction(page, 'south'), 'Entrée');
    assert.equal(await page.locator('.binding.changed').count(), 0);
    // A choice made in the open list is sent, once.
    await page.focus('.binding[data-button="south"] .b-choice');
    await page.selectOption('.binding[data-button="south"] .b-choice', 'escape');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'set_binding', button: 'south', action: 'escape' }]);
    // Until the answer the row still shows what the file says.
    assert.equal(await shownAction(page, 'south'), 'Entrée');
    // The row shows what the file then says, and that it differs.
    await guide.feed(settings({}, { south: 'escape' }));
    assert.equal(await shownAction(page, 'south'), 'Échap');
    assert.equal(await page.getAttribute('.binding[data-button="south"] .b-pick', 'title'), 'Échap',
      'the tooltip follows the change');
    assert.equal(await page.locator('.binding.changed').count(), 1);
    assert.equal(await focusedRow(page), 'south', 'the focus stays on the row');
    await fits(guide, 'controls-changed-row');
    // Tab reaches its "Par défaut", which puts the default back.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Par défaut');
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

test('a press on the controller selects its row, and a stray arrow then changes nothing', async () => {
  const guide = await sheet();
  try {
    const { page } = guide;
    await guide.feed({ event: 'button', name: 'l3', pressed: true });
    assert.equal(await focusedRow(page), 'l3');
    assert.equal(await page.locator('.binding.selected').count(), 1);
    await guide.feed({ event: 'button', name: 'l3', pressed: false });
    let mark = await guide.mark();
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await guide.sentSince(mark), []);
    assert.equal(await shownAction(page, 'l3'), 'Rien');
    // Start selects the row of its long press; a stick direction its own.
    await guide.feed({ event: 'button', name: 'start', pressed: true });
    assert.equal(await focusedRow(page), 'start');
    await guide.feed({ event: 'button', name: 'stick_left', pressed: true });
    assert.equal(await focusedRow(page), 'stick_left');
    // A button without a row (the right stick scrolls) changes nothing.
    await guide.feed({ event: 'button', name: 'rstick_up', pressed: true });
    assert.equal(await focusedRow(page), 'stick_left');
    assert.deepEqual(await guide.sentSince(mark), []);
  } finally {
    await guide.close();
  }
});

// Whether each row's name and action show whole inside the row: no text
// wider than its box or cut in height, every box inside its row.
function cutTexts(page) {
  return page.evaluate(() => {
    const cut = [];
    for (const li of document.querySelectorAll('#bindings .binding')) {
      const row = li.getBoundingClientRect();
      for (const el of li.querySelectorAll('.b-name, .b-action, .b-fixed, .b-fault')) {
        const r = el.getBoundingClientRect();
        const inside = r.left >= row.left - 0.5 && r.right <= row.right + 0.5 &&
          r.top >= row.top - 0.5 && r.bottom <= row.bottom + 0.5;
        if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 || !inside) {
          cut.push(`${li.dataset.button} ${el.className} "${el.textContent}"`);
        }
      }
    }
    return cut;
  });
}

test('every row shows its button and its action whole, changed or not', async () => {
  // The longest actions on changed rows, each with its "Par défaut".
  const guide = await sheet({ start_hold_action: 'new_tab_pick' }, {
    east: 'split_pick', north: 'exit_and_close', l1: 'new_tab_pick', l2: 'new_tab_claude',
    stick_right: 'exit_and_close', l3: 'keys:Escape : w Enter', r3: 'text:git status\n',
    back: 'push_to_talk', guide: 'split_claude',
  });
  try {
    const { page } = guide;
    assert.equal(await page.locator('.binding.changed').count(), 10);
    assert.deepEqual(await cutTexts(page), []);
    assert.equal(await shownAction(page, 'north'), 'Quitter claude et fermer le volet');
    assert.equal(await page.locator('.binding[data-button="r3"] .b-action').innerText(), 'Texte\u00a0: git status⏎');
    // The four directions of the left stick are named, not told by a badge alone.
    const names = await page.evaluate(() => ['stick_up', 'stick_down', 'stick_left', 'stick_right'].map((b) =>
      document.querySelector(`.binding[data-button="${b}"] .b-name`).textContent));
    assert.equal(new Set(names).size, 4, names.join(', '));
    assert.match(names[2], /gauche$/);
    // The push-to-talk choice says what it does.
    const talk = await page.evaluate(() => [...document.querySelector('#set-talk').options].map((o) => o.textContent));
    assert.deepEqual(talk, ['Espace maintenue (claude)', 'Touche du clavier']);
    await fits(guide, 'controls-long-actions');
  } finally {
    await guide.close();
  }
});

test('keys and text of ones own are checked by Brisel as they are typed, and chosen once', async () => {
  const guide = await sheet({}, { l3: 'keys:C-c' });
  try {
    const { page } = guide;
    let mark = await guide.mark();
    await page.selectOption('.binding[data-button="south"] .b-choice', 'entry:keys');
    assert.equal(await page.isVisible('#entry'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'entry-field');
    assert.match(await page.locator('#entry-title').innerText(), /Touches pour Bouton du bas/);
    assert.equal(await page.inputValue('#entry-field'), '', 'Entrée is no key action of its own');
    assert.deepEqual(await guide.sentSince(mark), [], 'opening the field sends nothing');
    await page.keyboard.type('Esc');
    const asked = (await guide.sentSince(mark)).map((c) => c.cmd + ' ' + c.action);
    assert.deepEqual(asked, ['check_action keys:E', 'check_action keys:Es', 'check_action keys:Esc']);
    // Brisel's reason shows under the field; the field's value cannot be chosen.
    const why = '« Esc » n\'est pas un nom de touche de tmux (par exemple Enter, Escape, C-c, q)';
    await guide.feed({ event: 'action_check', action: 'keys:Esc', reason: why });
    // An answer for an older value of the field changes nothing.
    await guide.feed({ event: 'action_check', action: 'keys:Es', reason: null });
    assert.equal(await page.locator('#entry-reason').innerText(), why);
    assert.equal(await page.isDisabled('#entry-ok'), true);
    mark = await guide.mark();
    await page.keyboard.press('Enter');
    assert.deepEqual(await guide.sentSince(mark), []);
    await page.fill('#entry-field', 'Escape : w Enter');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'check_action', action: 'keys:Escape : w Enter' }]);
    await guide.feed({ event: 'action_check', action: 'keys:Escape : w Enter', reason: null });
    assert.equal(await page.isDisabled('#entry-ok'), false);
    await fits(guide, 'controls-keys-entry');
    mark = await guide.mark();
    await page.keyboard.press('Enter');
    assert.deepEqual(await guide.sentSince(mark), [
      { cmd: 'set_binding', button: 'south', action: 'keys:Escape : w Enter' },
    ]);
    assert.equal(await page.isVisible('#entry'), false);
    assert.equal(await focusedRow(page), 'south');

    // Text, with Enter at the end, chosen with the button.
    await page.selectOption('.binding[data-button="r3"] .b-choice', 'entry:text');
    await page.keyboard.type('git status');
    await page.check('#entry-enter');
    mark = await guide.mark();
    await guide.feed({ event: 'action_check', action: 'text:git status\n', reason: null });
    await page.click('#entry-ok');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'set_binding', button: 'r3', action: 'text:git status\n' }]);

    // Tab stays in the field's box.
    await page.selectOption('.binding[data-button="west"] .b-choice', 'entry:text');
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await page.evaluate(() => !!document.activeElement.closest('#entry')));
    }
    await page.click('#entry-cancel');
    assert.equal(await page.isVisible('#entry'), false);
    // A row with keys of its own opens the field with them; Escape closes
    // the field alone and changes nothing.
    await page.selectOption('.binding[data-button="l3"] .b-choice', 'entry:keys');
    assert.equal(await page.inputValue('#entry-field'), 'C-c');
    mark = await guide.mark();
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#entry'), false);
    assert.deepEqual(await guide.sentSince(mark), [], 'neither a binding nor the window\'s close');
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

test('a row whose action Brisel ignores says why', async () => {
  const why = '« Foo » n\'est pas un nom de touche de tmux (par exemple Enter, Escape, C-c, q)';
  const guide = await sheet({ faults: { r3: why } }, { r3: 'keys:Foo' });
  try {
    const { page } = guide;
    const marked = await page.evaluate(() =>
      [...document.querySelectorAll('.binding.invalid')].map((li) => li.dataset.button));
    assert.deepEqual(marked, ['r3']);
    assert.equal(await page.locator('.binding[data-button="r3"] .b-fault').innerText(), 'Ignoré\u00a0: ' + why);
    assert.deepEqual(await cutTexts(page), []);
    await fits(guide, 'controls-ignored-action');
    // Once the file is mended, the mark goes.
    await guide.feed(settings({}, { r3: 'keys:F5' }));
    assert.equal(await page.locator('.binding.invalid').count(), 0);
  } finally {
    await guide.close();
  }
});

// Each row's box, and the list's.
const geometry = (page) => page.evaluate(() => [...document.querySelectorAll('#bindings, #bindings .binding')]
  .map((el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round).join(','); }));

test('a refusal shows above the rows, which keep their place and size', async () => {
  for (const programs of [[], ['vim']]) {
    const guide = await sheet({ programs }, { east: 'split_pick' });
    try {
      const { page } = guide;
      const before = await geometry(page);
      const long = '~/.config/velkor/config.toml, ligne 3 : il manque le guillemet qui ferme la valeur de ' +
        'south ; la suite de la ligne se lit mal et je préfère ne rien toucher tant que ce n\'est pas réparé.';
      await guide.feed({ event: 'settings_error', message: long });
      assert.equal(await page.isVisible('#controls-error'), true);
      assert.equal(await geometry(page).then((g) => g.join(' ')), before.join(' '));
      const box = await page.locator('#controls-error').boundingBox();
      const list = await page.locator('#bindings').boundingBox();
      assert.ok(box.y + box.height <= list.y, 'the message stands above the rows');
      assert.equal(await page.isVisible('#program-pick'), programs.length > 0, 'the selector stays');
      assert.deepEqual(await cutTexts(page), []);
      // A message of everyday length reads whole; a longer one scrolls in its box.
      await guide.feed({ event: 'settings_error',
        message: '/home/zoé/.config/velkor/config.toml, ligne 3 : il manque le guillemet qui ferme la valeur' });
      assert.equal(await page.evaluate(() => {
        const el = document.getElementById('controls-error');
        return el.scrollHeight <= el.clientHeight;
      }), true);
      assert.equal(await geometry(page).then((g) => g.join(' ')), before.join(' '));
      await fits(guide, programs.length ? 'controls-refused-with-programs' : 'controls-refused-geometry');
    } finally {
      await guide.close();
    }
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

test('unreadable settings open the sheet asked for, with the reason', async () => {
  // `hello` is answered with the error alone, and the mode to show.
  const message = '~/.config/velkor/config.toml, ligne 2 : valeur attendue';
  const guide = await openGuide(browser);
  try {
    const { page } = guide;
    await guide.feed({ event: 'settings_error', message, mode: 'controls' });
    assert.equal(await page.isVisible('#controls'), true);
    assert.equal(await page.isVisible('#guide'), false);
    assert.equal(await page.evaluate(() => document.body.classList.contains('loading')), false);
    assert.equal(await page.locator('#controls-empty-detail').innerText(), message);
    await fits(guide, 'controls-unreadable-from-the-menu');
  } finally {
    await guide.close();
  }
  const reopened = await openGuide(browser);
  try {
    await reopened.feed({ event: 'settings_error', message, mode: 'guide' });
    assert.equal(await reopened.page.isVisible('#guide'), true);
  } finally {
    await reopened.close();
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

// "Reset all" says on its button what it puts back, and asks again in the
// same words: everywhere, every binding and, when the file has some, the
// programs' tables; in a program's view, that program's table.
test('reset all says what it resets, everywhere and in a program', async () => {
  const guide = await sheet();
  const button = '#btn-reset-all';
  try {
    const { page } = guide;
    assert.equal(await page.locator(button).innerText(), 'Remettre tous les boutons par défaut');
    assert.match(await page.getAttribute(button, 'title'), /Start maintenu.*Tes autres réglages restent/);

    const programs = ['vim', 'less|man'];
    await guide.feed(settings({ programs }));
    assert.equal(await page.locator(button).innerText(),
      'Remettre tous les boutons par défaut, programmes compris');
    assert.match(await page.getAttribute(button, 'title'), /vim, less, man/);
    await fits(guide, 'controls-reset-all-programs');
    let mark = await guide.mark();
    await page.click(button);
    assert.equal(await page.locator(button).innerText(), 'Vraiment tout remettre, vim, less, man compris\u00a0?');
    await page.click(button);
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'reset_bindings' }]);

    await page.selectOption('#controls-program', 'vim');
    await guide.feed(settings({ programs, program: 'vim', program_buttons: ['north'], general: HELLO.buttons },
      { north: 'split' }));
    assert.equal(await page.locator(button).innerText(), 'Remettre les boutons de vim comme partout');
    await fits(guide, 'controls-reset-program');
    mark = await guide.mark();
    await page.click(button);
    assert.match(await page.locator(button).innerText(), /^Vraiment remettre vim comme partout/);
    await page.click(button);
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'reset_bindings', program: 'vim' }]);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

// WebKit leaves a field focused when a button is clicked, so the field's
// own change never comes: what was typed is sent before the window closes,
// whichever way it closes from the page.
test('the command typed is saved when the window closes, by Fermer or Esc', async () => {
  const ways = [
    ['Fermer', (page) => page.evaluate(() => document.getElementById('btn-close').click())],
    ['Esc', (page) => page.keyboard.press('Escape')],
  ];
  for (const [way, close] of ways) {
    const guide = await sheet();
    try {
      const { page } = guide;
      await page.focus('#set-command');
      await page.fill('#set-command', 'btop');
      const mark = await guide.mark();
      await close(page);
      assert.deepEqual(await guide.sentSince(mark), [
        { cmd: 'set_setting', key: 'new_session_command', value: 'btop' },
        { cmd: 'close' },
      ], way);
      // Nothing typed: only the close.
      await guide.feed(settings({ new_session_command: 'btop' }));
      const again = await guide.mark();
      await close(page);
      assert.deepEqual(await guide.sentSince(again), [{ cmd: 'close' }], way);
    } finally {
      await guide.close();
    }
  }
});

test('the labels name the command of new panes, and say what another one changes', async () => {
  const cases = [
    ['claude', 'Nouveau volet avec claude', 'Quitter claude et fermer le volet', 'Espace maintenue (claude)'],
    ['htop', 'Nouveau volet avec htop', 'Fermer le volet (claude y quitte d\'abord)', 'Espace maintenue dans le volet'],
    ['/usr/bin/btop --utf-force', 'Nouveau volet avec btop', 'Fermer le volet (claude y quitte d\'abord)',
      'Espace maintenue dans le volet'],
  ];
  for (const [command, split, start, talk] of cases) {
    const guide = await sheet({ new_session_command: command }, { l2: 'split_claude' });
    try {
      const { page } = guide;
      assert.equal(await shownAction(page, 'l2'), split, command);
      assert.equal(await page.locator('.binding[data-button="l2"] .b-action').innerText(), split);
      assert.equal(await page.locator('.binding[data-button="start"] .b-action').innerText(), start);
      assert.equal(await page.evaluate(() => document.getElementById('set-talk').options[0].textContent), talk);
      if (command === 'htop') await fits(guide, 'controls-command-htop');
    } finally {
      await guide.close();
    }
  }
});

test('taking a program back to the general bindings shows "Partout" again', async () => {
  const guide = await sheet();
  try {
    const { page } = guide;
    const programs = ['vim', 'less|man'];
    await guide.feed(settings({ programs }));
    await page.selectOption('#controls-program', 'less|man');
    await guide.feed(settings({ programs, program: 'less|man', program_buttons: ['north'], general: HELLO.buttons },
      { north: 'split' }));
    const button = '#btn-reset-all';
    await page.click(button);
    await page.click(button);
    const mark = await guide.mark();
    // The file as it now reads: no table for less and man.
    await guide.feed(settings({ programs: ['vim'], program: 'less|man', program_buttons: [], general: HELLO.buttons }));
    assert.equal(await page.inputValue('#controls-program'), '');
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('controls-program').options].map((o) => o.textContent)),
      ['Partout', 'vim']);
    assert.doesNotMatch(await page.locator('#controls-sub').innerText(), /less/);
    assert.equal(await page.locator('.b-reset').count(), 0);
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'get_settings' }]);
    assert.deepEqual(guide.errors, []);
  } finally {
    await guide.close();
  }
});

// A setting written under [buttons] by hand names no button: the row says
// so, rather than blame its value, and can take the line out.
test('a key of [buttons] that is no button says so and can be taken out', async () => {
  const guide = await sheet({ faults: { projects_root: 'je ne connais pas l\'action «\u00a0~/x\u00a0»' } },
    { projects_root: '~/x' });
  try {
    const { page } = guide;
    const row = '.binding[data-button="projects_root"]';
    assert.equal(await page.locator(row + ' .b-fault').innerText(),
      'Ignoré\u00a0: ce n\'est pas un bouton de manette');
    const mark = await guide.mark();
    await page.click(row + ' .b-reset');
    assert.deepEqual(await guide.sentSince(mark), [{ cmd: 'reset_bindings', button: 'projects_root' }]);
    await screenshot(page, 'controls-stray-key');
  } finally {
    await guide.close();
  }
});

// Every text of the sheet that hides what does not fit, as
// "tag#id.class text" when it is cut.
function cutAnywhere(page) {
  return page.evaluate(() => {
    const cut = [];
    for (const el of document.querySelectorAll('#controls *')) {
      if (el.offsetParent === null || ['SELECT', 'OPTION', 'UL', 'INPUT'].includes(el.tagName)) continue;
      const style = getComputedStyle(el);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) {
        cut.push(`${el.tagName}#${el.id}.${el.className} "${el.textContent}"`);
      }
    }
    return cut;
  });
}

// A program's view puts the selector beside the hint: the hint, the rows'
// labels and the rest are whole, wrapped where they must be, never cut.
test('a program view shows its hint and every label whole', async () => {
  const programs = ['vim', 'less|man'];
  const guide = await sheet({ programs });
  try {
    const { page } = guide;
    assert.deepEqual(await cutAnywhere(page), [], 'Partout');
    await page.selectOption('#controls-program', 'less|man');
    await guide.feed(settings({ programs, program: 'less|man', program_buttons: ['north'], general: HELLO.buttons },
      { north: 'split' }));
    assert.equal(await page.locator('#controls-sub').innerText(),
      'Pour less, man seulement\u00a0: ↺ reprend le réglage de partout.');
    assert.deepEqual(await cutAnywhere(page), [], 'less, man');
    await fits(guide, 'controls-program-hint');
  } finally {
    await guide.close();
  }
});

// Rows whose actions Brisel ignores, and a setting written under [buttons],
// take more room: the list scrolls, and every row keeps its shape (the
// controller's labels beside the name, the action under them).
test('many ignored actions leave every row in its usual shape', async () => {
  const faults = {
    r3: 'je ne connais pas la touche «\u00a0Foo\u00a0»', l3: 'je ne connais pas la touche «\u00a0Bar\u00a0»',
    back: 'je ne connais pas l\'action «\u00a0zzz\u00a0»', projects_root: 'je ne connais pas l\'action «\u00a0~/x\u00a0»',
  };
  const guide = await sheet({ faults }, { r3: 'keys:Foo', l3: 'keys:Bar', back: 'zzz', projects_root: '~/x' });
  try {
    const { page } = guide;
    assert.equal(await page.locator('.binding.invalid').count(), 4);
    const misshapen = await page.evaluate(() => {
      const wrong = [];
      for (const li of document.querySelectorAll('#bindings .binding')) {
        const head = li.querySelector('.b-head').getBoundingClientRect();
        const sub = li.querySelector('.b-sub');
        const action = li.querySelector('.b-pick, .b-fixed').getBoundingClientRect();
        if (sub && sub.textContent && sub.offsetParent === null) wrong.push(li.dataset.button + ' labels hidden');
        if (action.top < head.bottom - 0.5 || Math.abs(action.left - head.left) > 0.5) {
          wrong.push(li.dataset.button + ' action beside the name');
        }
      }
      return wrong;
    });
    assert.deepEqual(misshapen, []);
    assert.deepEqual(await cutTexts(page), []);
    await screenshot(page, 'controls-many-ignored');
  } finally {
    await guide.close();
  }
});

// The bottom row: the four labels on one line, and the field, the switch
// and the two drop-downs starting at one height, of one height.
test('the everyday settings stand aligned', async () => {
  const guide = await sheet();
  try {
    const boxes = await guide.page.evaluate(() => [...document.querySelectorAll('#controls-everyday .field')].map((field) => {
      const label = field.querySelector('span').getBoundingClientRect();
      const control = field.querySelector('input, select, .switch').getBoundingClientRect();
      return { label: Math.round(label.top), top: Math.round(control.top), height: Math.round(control.height) };
    }));
    assert.equal(boxes.length, 4);
    for (const box of boxes) assert.deepEqual(box, boxes[0], JSON.stringify(boxes));
  } finally {
    await guide.close();
  }
});

// A long text of one's own on R3, its chooser focused (as after choosing
// it): the row takes the room of its two lines, and the focus ring draws
// clear of the row's name rather than across it.
test('a long text of ones own leaves the name clear of the focus ring', async () => {
  const guide = await sheet({}, { r3: "text:git commit -am 'un message assez long pour tenir sur plusieurs lignes ici.'" });
  try {
    const { page } = guide;
    await page.focus('.binding[data-button="r3"] .b-choice');
    const crossed = await page.evaluate(() => {
      const li = document.querySelector('.binding[data-button="r3"]');
      const head = li.querySelector('.b-head').getBoundingClientRect();
      const rings = [];
      for (const el of [li, ...li.querySelectorAll('*')]) {
        const style = getComputedStyle(el);
        if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) === 0) continue;
        const r = el.getBoundingClientRect();
        const out = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
        const ring = { left: r.left - out, top: r.top - out, right: r.right + out, bottom: r.bottom + out };
        const meets = ring.left < head.right && ring.right > head.left && ring.top < head.bottom && ring.bottom > head.top;
        const around = r.left <= head.left && r.right >= head.right && r.top <= head.top && r.bottom >= head.bottom;
        if (meets && !around) rings.push(el.className);
      }
      return rings;
    });
    assert.deepEqual(crossed, []);
    assert.deepEqual(await cutTexts(page), []);
    await screenshot(page, 'controls-long-text-focused');
  } finally {
    await guide.close();
  }
});
