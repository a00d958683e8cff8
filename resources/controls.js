// The sheet of controls: one row per button with a chooser of its action,
// the long press of Start, and a few everyday settings. Every change goes to
// Brisel as a command (`set_binding`, `reset_bindings`, `set_setting`), which
// rewrites the one line of the settings file and answers `settings` (the
// file as it now reads) or `settings_error` (what went wrong); the sheet
// always shows the last answer, never its own guess.
// A chooser changes nothing until a choice is confirmed (picked from its
// list, or typed keys and text accepted): arrow keys on a closed chooser
// move between the rows instead of stepping through the actions. A row whose
// action Brisel would ignore says why (`faults` of the answer).
// When the file has tables of its own for some programs, a selector shows
// either "Partout" (the general bindings) or one program's: its table laid
// over the general ones. Commands then carry `program` (the table's key) and
// edit that table; its "Par défaut" brings back the general binding.
// Loaded before onboarding.js, which builds it with the page's shared parts.
'use strict';

window.velkorControls = function (page) {
  const { BUTTONS, ACTIONS, send, brandsOf, faceBadge, state } = page;
  const $ = (id) => document.getElementById(id);
  // The field for keys and text of one's own (key_entry.js).
  const entry = window.velkorKeyEntry(send);

  // The rows, in the sheet's order: faces, d-pad, shoulders and triggers,
  // left stick, the rest, then the long press of Start.
  const ROWS = ['south', 'east', 'west', 'north', 'up', 'down', 'left', 'right',
    'l1', 'r1', 'l2', 'r2', 'stick_up', 'stick_down', 'stick_left', 'stick_right',
    'back', 'guide', 'l3', 'r3', 'start'];
  // The chooser's groups.
  const GROUPS = [
    ['Touches', ['enter', 'escape', 'shift_tab', 'arrow_up', 'arrow_down', 'arrow_left', 'arrow_right']],
    ['Volets', ['focus_up', 'focus_down', 'focus_left', 'focus_right', 'split', 'split_claude',
      'split_pick', 'close_pane', 'exit_and_close', 'next_alert']],
    ['Onglets', ['tab_prev', 'tab_next', 'new_tab', 'new_tab_claude', 'new_tab_pick', 'close_tab']],
    ['Voix', ['push_to_talk']],
  ];
  const NOTHING = 'Rien';
  const SUB = 'Appuie sur un bouton de ta manette\u00a0: sa ligne s\'allume.';
  const SCROLL = [['wheel', 'Molette'], ['page', 'Pages'], ['off', NOTHING]];
  const TALK = [['claude', 'Espace maintenue (claude)'], ['key', 'Touche du clavier']];
  // The program that "avec claude" starts: the first word of the command
  // of new panes, without its folder ('claude' until the sheet knows it).
  function commandName() {
    const command = sheet.values ? sheet.values.command.trim() : '';
    const word = command.split(/\s+/)[0] || 'claude';
    return word.slice(word.lastIndexOf('/') + 1) || word;
  }
  // The labels that name the command of new panes, and those that say what
  // happens when it is not claude (which alone is asked to exit, and for
  // which alone Space is held).
  function commandLabels(name) {
    const claude = name === 'claude';
    return {
      new_tab_claude: 'Nouvel onglet avec ' + name,
      split_claude: 'Nouveau volet avec ' + name,
      exit_and_close: claude ? 'Quitter claude et fermer le volet'
        : 'Fermer le volet (claude y quitte d\'abord)',
      talk: claude ? 'Espace maintenue (claude)' : 'Espace maintenue dans le volet',
    };
  }
  const labelOf = (a) => commandLabels(commandName())[a] || ACTIONS[a];
  // The chooser's entries that open a field for keys or text of one's own.
  const ENTRIES = [['keys', 'Touches…'], ['text', 'Texte…']];

  const sheet = {
    buttons: null, // button → action, as the file reads
    startHold: '',
    defaults: null, // {buttons, start_hold_action, …} once `settings` came
    values: null, // the everyday settings once `settings` came
    error: '', // the last refusal, shown until the next answer
    asked: false, // `get_settings` sent since the sheet was last shown
    confirmUntil: 0, // "Remettre tous les boutons par défaut" waits for a second click until then
    fromGuide: false, // shown over the guide, which "Retour au guide" brings back
    leaving: null, // the program whose table "Remettre … comme partout" takes out
    programs: [], // the keys of the file's program tables
    program: null, // the program chosen in the selector; null: "Partout"
    own: [], // the chosen program's rows that its table binds
    general: null, // button → action everywhere, while a program is shown
    faults: {}, // row → why Brisel ignores its action
  };

  const isText = (v) => typeof v === 'string';
  const known = (a) => Object.prototype.hasOwnProperty.call(ACTIONS, a);
  // A key action as the user reads it: "Touches : Escape : w Enter",
  // "Texte : git status⏎"; null for any other action.
  function keysText(a) {
    if (!isText(a)) return null;
    if (a.startsWith('keys:')) return 'Touches\u00a0: ' + a.slice(5).trim();
    if (a.startsWith('text:')) return 'Texte\u00a0: ' + a.slice(5).replace(/\n/g, '⏎');
    return null;
  }
  const actionText = (a) => (known(a) ? labelOf(a) : keysText(a) || a);
  const programText = (key) => key.split('|').map((n) => n.trim()).filter((n) => n).join(', ') || key;
  // The arguments of a command, with the chosen program when there is one.
  const withProgram = (args) => (sheet.program === null ? args : Object.assign({}, args, { program: sheet.program }));

  function current(button) {
    if (button === 'start') return sheet.startHold;
    return sheet.buttons && isText(sheet.buttons[button]) ? sheet.buttons[button] : '';
  }

  // What the row comes back to with "Par défaut": the default, or for a
  // program the general binding.
  function byDefault(button) {
    if (sheet.program !== null) {
      if (button === 'start' || !sheet.general) return null;
      return isText(sheet.general[button]) ? sheet.general[button] : '';
    }
    if (!sheet.defaults) return null;
    if (button === 'start') return sheet.defaults.start_hold_action || '';
    const b = sheet.defaults.buttons || {};
    return isText(b[button]) ? b[button] : '';
  }

  function changed(button) {
    if (sheet.program !== null) return sheet.own.includes(button);
    const d = byDefault(button);
    return d !== null && current(button) !== d;
  }

  // ------------------------------------------------------------- answers

  function fromHello(hello, mode) {
    sheet.buttons = hello ? hello.buttons : null;
    sheet.startHold = hello ? hello.startHold : '';
    if (hello && (mode === 'controls' || state.mode === 'controls')) ask();
    render();
  }

  function ask() {
    if (sheet.asked) return;
    sheet.asked = true;
    send('get_settings', withProgram({}));
  }

  const textMap = (value) => {
    const map = {};
    if (!value || typeof value !== 'object' || Array.isArray(value)) return map;
    for (const [button, action] of Object.entries(value)) {
      if (isText(action)) map[button] = action;
    }
    return map;
  };

  const handlers = {
    settings(e) {
      if (!e.buttons || typeof e.buttons !== 'object' || Array.isArray(e.buttons)) return;
      const buttons = textMap(e.buttons);
      const program = isText(e.program) ? e.program : null;
      sheet.programs = Array.isArray(e.programs) ? e.programs.filter(isText) : [];
      if (program === sheet.program) {
        sheet.buttons = buttons;
        sheet.own = program !== null && Array.isArray(e.program_buttons) ? e.program_buttons.filter(isText) : [];
        sheet.general = program !== null ? textMap(e.general) : null;
      } else if (program === null) {
        // The answer to an everyday setting, while a program is shown: its
        // rows are asked for again.
        send('get_settings', withProgram({}));
      }
      // (An answer for a program no longer chosen changes no row.)
      sheet.startHold = isText(e.start_hold_action) ? e.start_hold_action : '';
      sheet.defaults = e.defaults && typeof e.defaults === 'object' ? e.defaults : null;
      if (program === sheet.program) sheet.faults = textMap(e.faults);
      // The program's own table is gone as asked: the view is "Partout" again.
      if (program !== null && program === sheet.leaving && !sheet.programs.includes(program)) {
        sheet.leaving = null;
        sheet.program = null;
        sheet.buttons = textMap(e.general);
        sheet.own = [];
        sheet.general = null;
        send('get_settings', {});
      }
      sheet.values = {
        command: isText(e.new_session_command) ? e.new_session_command : '',
        nintendo: e.nintendo_labels === true,
        scroll: e.right_stick_scroll === 'wheel' || e.right_stick_scroll === 'page' ? e.right_stick_scroll : 'off',
        talk: e.push_to_talk_mode === 'claude' ? 'claude' : 'key',
      };
      // The rest of the page (the last press of the controller step) follows
      // the general bindings.
      if (state.hello && program === null) {
        state.hello.buttons = buttons;
        state.hello.startHold = sheet.startHold;
        state.hello.nintendo = sheet.values.nintendo;
      }
      sheet.error = '';
      render();
    },
    settings_error(e) {
      if (!isText(e.message)) return;
      sheet.error = e.message;
      render();
    },
    action_check(e) {
      entry.checked(e);
    },
  };

  // ------------------------------------------------------------- the rows

  function option(value, text) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = text;
    return o;
  }

  // The row's chooser: the action as the file says it, whole (wrapped when
  // long), with a native list over it that opens on a click, Space or
  // Enter. Keys that would step a closed list through its actions move to
  // another row instead; only a choice made in the open list is sent.
  function chooser(button, label) {
    const pick = document.createElement('span');
    pick.className = 'b-pick';
    const shown = document.createElement('span');
    shown.className = 'b-action';
    const select = document.createElement('select');
    select.className = 'b-choice';
    select.setAttribute('aria-label', label);
    select.append(option('', NOTHING));
    for (const [name, actions] of GROUPS) {
      const group = document.createElement('optgroup');
      group.label = name;
      for (const action of actions) group.append(option(action, labelOf(action)));
      select.append(group);
    }
    const own = document.createElement('optgroup');
    own.label = 'À toi';
    for (const [kind, text] of ENTRIES) {
      const o = option('entry:' + kind, text);
      o.dataset.entry = kind;
      own.append(o);
    }
    select.append(own);
    const action = current(button);
    if (action && !known(action)) {
      // Keys of the user's own, shown as they read and kept while another
      // choice is not made; a name Brisel does not know, from a hand edit:
      // shown, not offered.
      const keys = keysText(action);
      const other = option(action, keys || action + ' (inconnue)');
      other.disabled = !keys;
      select.append(other);
    }
    select.value = action;
    shown.textContent = actionText(action) || NOTHING;
    pick.title = shown.textContent;
    select.addEventListener('keydown', (e) => stepKey(e, select));
    select.addEventListener('change', () => {
      const chosen = select.selectedOptions[0];
      const kind = chosen && chosen.dataset.entry;
      select.value = action;
      if (kind) {
        entry.open(button, kind, action, label, select, (chosen) => {
          select.setAttribute('aria-busy', 'true');
          send('set_binding', withProgram({ button: button, action: chosen }));
        });
        return;
      }
      if (!chosen || chosen.value === action) return;
      select.setAttribute('aria-busy', 'true');
      send('set_binding', withProgram({ button: button, action: chosen.value }));
    });
    pick.append(shown, select);
    return pick;
  }

  // Keys on a closed chooser: the arrows go to the row above, below or
  // beside; the others that would change its value (Home, End, pages, a
  // letter) do nothing. Alt with an arrow, Space and Enter open the list.
  function stepKey(e, select) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const moves = { ArrowUp: -2, ArrowDown: 2, ArrowLeft: -1, ArrowRight: 1 };
    if (e.key in moves) {
      e.preventDefault();
      const all = [...document.querySelectorAll('#bindings .b-choice')];
      const to = all[all.indexOf(select) + moves[e.key]];
      if (to) to.focus({ preventScroll: true });
    } else if (['Home', 'End', 'PageUp', 'PageDown'].includes(e.key) || (e.key.length === 1 && e.key !== ' ')) {
      e.preventDefault();
    }
  }

  function row(button) {
    const info = BUTTONS[button];
    const li = document.createElement('li');
    li.className = 'binding';
    li.dataset.button = button;
    const badge = document.createElement('span');
    badge.className = 'badge';
    if (info && info.badge === 'face') badge.append(faceBadge(button));
    else badge.textContent = info ? info.badge : '?';
    const head = document.createElement('span');
    head.className = 'b-head';
    const name = document.createElement('span');
    name.className = 'b-name';
    name.textContent = button === 'start' ? 'Start maintenu' : info ? info.name : button;
    const sub = document.createElement('span');
    sub.className = 'b-sub';
    sub.textContent = info ? brandsOf(button) : '';
    head.append(name, sub);
    li.append(badge, head);
    if (ROWS.includes(button)) {
      li.append(chooser(button, name.textContent + (sub.textContent ? ' (' + sub.textContent + ')' : '')));
      if (changed(button)) {
        li.classList.add('changed');
        const reset = document.createElement('button');
        reset.type = 'button';
        reset.className = 'b-reset';
        reset.textContent = '↺';
        reset.setAttribute('aria-label', 'Par défaut');
        reset.title = 'Par défaut\u00a0: ' + (byDefault(button) ? actionText(byDefault(button)) : NOTHING);
        reset.addEventListener('click', () => send('reset_bindings', withProgram({ button: button })));
        li.append(reset);
      }
    } else {
      // A binding of the file for a button the sheet does not offer; a key
      // that names no button at all (a setting written under [buttons])
      // can be taken out.
      const action = document.createElement('span');
      action.className = 'b-fixed';
      action.textContent = actionText(current(button));
      li.append(action);
      if (!info) {
        const remove = document.createElement('button');
        remove.type = 'button';
        remove.className = 'b-reset';
        remove.textContent = '↺';
        remove.setAttribute('aria-label', 'Enlever cette ligne');
        remove.title = 'Enlever la ligne «\u00a0' + button + '\u00a0» de [buttons]';
        remove.addEventListener('click', () => send('reset_bindings', withProgram({ button: button })));
        li.append(remove);
      }
    }
    const fault = info || ROWS.includes(button) ? sheet.faults[button]
      : 'ce n\'est pas un bouton de manette';
    if (isText(fault) && current(button)) {
      // Brisel would ignore this action: the row says why.
      li.classList.add('invalid');
      const why = document.createElement('span');
      why.className = 'b-fault';
      why.textContent = 'Ignoré\u00a0: ' + fault;
      why.title = why.textContent;
      li.append(why);
    }
    return li;
  }

  // "Reset all" says what it puts back: in a program's view, that program's
  // table (it then follows the general bindings); everywhere, every binding,
  // the long press of Start and every program's table.
  function resetAllLabel(confirming) {
    const all = $('btn-reset-all');
    const tables = sheet.programs.map(programText).join(', ');
    if (sheet.program !== null) {
      const name = programText(sheet.program);
      all.textContent = confirming ? 'Vraiment remettre ' + name + ' comme partout\u00a0?'
        : 'Remettre les boutons de ' + name + ' comme partout';
      all.title = 'Les boutons propres à ' + name + ' s\'en vont\u00a0: ' + name + ' suit les boutons de partout.';
      return;
    }
    all.textContent = confirming ? 'Vraiment tout remettre' + (tables ? ', ' + tables + ' compris' : '') + '\u00a0?'
      : 'Remettre tous les boutons par défaut' + (tables ? ', programmes compris' : '');
    all.title = 'Tous les boutons et Start maintenu reviennent par défaut' +
      (tables ? ', et les boutons propres à ' + tables + ' s\'en vont' : '') + '. Tes autres réglages restent.';
  }

  function render() {
    const list = $('bindings');
    const focused = document.activeElement && document.activeElement.closest &&
      document.activeElement.closest('.binding');
    const keep = focused ? [focused.dataset.button, document.activeElement.className] : null;
    list.textContent = '';
    const ready = !!sheet.buttons;
    const broken = !!sheet.error && !ready;
    $('controls-empty').hidden = ready;
    $('controls-empty-detail').hidden = !broken;
    $('controls-empty-detail').textContent = broken ? sheet.error : '';
    list.hidden = !ready;
    // A refusal takes the place of the hint and the note, so the rows keep their room.
    const refused = !!sheet.error && ready;
    // A refusal takes the place of the title and the hint: the rows keep
    // their place and their size.
    $('controls').classList.toggle('refused', refused);
    $('controls-sub').hidden = !ready;
    $('controls-everyday').hidden = !ready || !sheet.values;
    $('btn-reset-all').hidden = !ready || !sheet.defaults;
    resetAllLabel(Date.now() < sheet.confirmUntil);
    $('btn-controls-back').hidden = !sheet.fromGuide;
    $('controls-error').hidden = !refused;
    $('controls-error-detail').textContent = sheet.error;
    if (!ready) return;
    // The long press of Start does the same in every program.
    const names = ROWS.filter((b) => sheet.program === null || b !== 'start');
    for (const b of Object.keys(sheet.buttons)) {
      if (!names.includes(b) && sheet.buttons[b]) names.push(b);
    }
    for (const button of names) list.append(row(button));
    if (keep) {
      const again = list.querySelector('.binding[data-button="' + keep[0] + '"] .' + keep[1].split(' ')[0]) ||
        list.querySelector('.binding[data-button="' + keep[0] + '"] .b-choice');
      if (again) again.focus({ preventScroll: true });
    }
    renderPrograms();
    const nintendo = sheet.values ? sheet.values.nintendo : state.hello && state.hello.nintendo;
    $('set-nintendo').title = nintendo
      ? 'Manette Nintendo\u00a0: A et B suivent les lettres imprimées.'
      : 'Manette Nintendo\u00a0: A et B suivent leur position.';
    renderEveryday();
    page.renderPad();
    fit();
  }

  // The selector: "Partout" and each program of the file (and the chosen
  // one, should a hand edit have taken its table out).
  function renderPrograms() {
    const keys = sheet.programs.slice();
    if (sheet.program !== null && !keys.includes(sheet.program)) keys.push(sheet.program);
    $('program-pick').hidden = keys.length === 0;
    const select = $('controls-program');
    select.textContent = '';
    select.append(option('', 'Partout'));
    // No table key is empty (such a table names no program), so '' is free.
    for (const key of keys) select.append(option(key, programText(key)));
    select.value = sheet.program === null ? '' : sheet.program;
    select.removeAttribute('aria-busy');
    if (sheet.program !== null) {
      $('controls-sub').textContent = 'Pour ' + programText(sheet.program) +
        ' seulement\u00a0: ↺ reprend le réglage de partout.';
    } else {
      $('controls-sub').textContent = SUB;
    }
  }

  function renderEveryday() {
    const v = sheet.values;
    if (!v) return;
    const command = $('set-command');
    if (document.activeElement !== command) command.value = v.command;
    $('set-nintendo').setAttribute('aria-checked', v.nintendo ? 'true' : 'false');
    $('set-scroll').value = v.scroll;
    const talk = $('set-talk');
    talk.options[0].textContent = commandLabels(commandName()).talk;
    talk.value = v.talk;
    for (const id of ['set-command', 'set-nintendo', 'set-scroll', 'set-talk']) $(id).removeAttribute('aria-busy');
  }

  // The rows fit the window at their full size; only many rows of the
  // file's own (buttons the sheet does not offer, reasons of ignored
  // actions) take the room between them, and past that the list scrolls:
  // every row keeps its shape (name, labels, the action under them).
  function fit() {
    const list = $('bindings');
    if (state.mode !== 'controls' || $('controls').hidden) return;
    list.classList.remove('tight');
    if (list.scrollHeight > list.clientHeight + 1) list.classList.add('tight');
  }

  // ------------------------------------------------------------- wiring

  // A press on the controller selects its row: its chooser takes the focus.
  function onPress(button) {
    if (state.mode !== 'controls' || !sheet.buttons || entry.isOpen()) return;
    const select = document.querySelector('.binding[data-button="' + button + '"] .b-choice');
    if (!select) return;
    for (const li of document.querySelectorAll('.binding.selected')) li.classList.remove('selected');
    select.closest('.binding').classList.add('selected');
    select.focus({ preventScroll: true });
  }

  function onMode(mode) {
    if (mode !== 'controls') {
      sheet.asked = false;
      return;
    }
    if (!sheet.asked) {
      sheet.asked = true;
      send('get_settings', withProgram({}));
    }
  }

  function wire() {
    entry.wire();
    $('controls-program').addEventListener('change', (e) => {
      const value = e.target.value;
      sheet.program = value === '' ? null : value;
      sheet.own = [];
      sheet.general = null;
      e.target.setAttribute('aria-busy', 'true');
      send('get_settings', withProgram({}));
    });
    const select = (id, pairs) => {
      const s = $(id);
      for (const [value, text] of pairs) s.append(option(value, text));
    };
    select('set-scroll', SCROLL);
    select('set-talk', TALK);
    const setting = (id, key, value) => {
      $(id).setAttribute('aria-busy', 'true');
      send('set_setting', { key: key, value: value });
    };
    $('set-command').addEventListener('change', () => saveCommand());
    $('set-nintendo').addEventListener('click', () => {
      if (!sheet.values) return;
      setting('set-nintendo', 'nintendo_labels', !sheet.values.nintendo);
    });
    $('set-scroll').addEventListener('change', (e) => setting('set-scroll', 'right_stick_scroll', e.target.value));
    $('set-talk').addEventListener('change', (e) => setting('set-talk', 'push_to_talk_mode', e.target.value));
    const all = $('btn-reset-all');
    all.addEventListener('click', () => {
      if (Date.now() < sheet.confirmUntil) {
        sheet.confirmUntil = 0;
        resetAllLabel(false);
        sheet.leaving = sheet.program;
        send('reset_bindings', withProgram({}));
        return;
      }
      // One click could undo every choice: a second one confirms.
      sheet.confirmUntil = Date.now() + 5000;
      resetAllLabel(true);
      window.setTimeout(() => {
        if (Date.now() >= sheet.confirmUntil) resetAllLabel(false);
      }, 5100);
    });
    $('btn-edit-controls').addEventListener('click', () => {
      sheet.fromGuide = true;
      page.setMode('controls');
      onMode('controls');
      render();
    });
    $('btn-controls-back').addEventListener('click', () => {
      sheet.fromGuide = false;
      page.setMode('guide');
      onMode('guide');
      render();
    });
  }

  // Sends the command of new panes when the field holds another one than
  // the file: on leaving the field, and before the window closes (a click
  // on a button of WebKit's leaves the field focused). `post` sends the
  // command (`send` unless the window collects it before it closes).
  function saveCommand(post = send) {
    const field = $('set-command');
    if (!sheet.values || field.value === sheet.values.command) return;
    field.setAttribute('aria-busy', 'true');
    post('set_setting', { key: 'new_session_command', value: field.value });
  }

  function setFromGuide(value) {
    sheet.fromGuide = value;
    render();
  }

  return {
    fromHello, handlers, onPress, onMode, render, fit, wire, actionText, saveCommand, setFromGuide,
  };
};
