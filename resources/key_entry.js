// The sheet's field for keys and text of one's own: "Touches…" binds a
// button to tmux keys (`keys:Escape : w Enter`), "Texte…" to text typed as
// it is (`text:git status`, with Enter at the end when asked). Brisel checks
// each change of the field with the daemon's own reading of such actions
// (`check_action`, answered by `action_check`), and the field shows its
// reason in French under it; only an action it accepts can be chosen, once,
// with Enter or "Choisir". Escape or "Annuler" closes the field and changes
// nothing.
// Loaded before controls.js, which builds it with the page's `send` and
// hands it each `action_check` answer.
'use strict';

window.velkorKeyEntry = function (send) {
  const $ = (id) => document.getElementById(id);
  const KINDS = {
    keys: {
      prefix: 'keys:',
      title: 'Touches pour ',
      help: 'Des noms de touches de tmux séparés par des espaces, par exemple Escape : w Enter, C-c ou M-Left.',
      empty: 'Écris au moins une touche.',
    },
    text: {
      prefix: 'text:',
      title: 'Texte pour ',
      help: 'Tapé tel quel dans le volet actif, par exemple git status.',
      empty: 'Écris le texte à taper.',
    },
  };

  const state = {
    button: null, // the row being set, while the field is open
    kind: 'keys',
    back: null, // the chooser that gets the focus back
    onChoose: null, // sends the chosen action
    asked: '', // the action last sent to be checked
    valid: '', // the action Brisel accepted, or ''
  };

  // The action the field holds now: prefix, text, and Enter when asked.
  function action() {
    const value = $('entry-field').value;
    if (state.kind === 'text') return value ? 'text:' + value + ($('entry-enter').checked ? '\n' : '') : '';
    return value.trim() ? 'keys:' + value.trim() : '';
  }

  function show(reason, ok) {
    const line = $('entry-reason');
    line.textContent = reason;
    line.dataset.state = ok ? 'ok' : reason ? 'bad' : '';
    $('entry-ok').disabled = !ok;
  }

  function changed() {
    state.valid = '';
    const wanted = action();
    if (!wanted) {
      state.asked = '';
      show(KINDS[state.kind].empty, false);
      return;
    }
    state.asked = wanted;
    show('Je vérifie…', false);
    $('entry-reason').dataset.state = '';
    send('check_action', { action: wanted });
  }

  // Brisel's answer for the action it was asked about; an answer for an
  // older value of the field changes nothing.
  function checked(e) {
    if (state.button === null || typeof e.action !== 'string' || e.action !== state.asked) return;
    if (typeof e.reason === 'string') {
      show(e.reason, false);
    } else {
      state.valid = e.action;
      show("C'est bon\u00a0: " + describe(e.action), true);
    }
  }

  function describe(a) {
    return a.startsWith('keys:') ? a.slice(5).trim().split(/ +/).join(' · ')
      : '«\u00a0' + a.slice(5).replace(/\n$/, '') + '\u00a0»' + (a.endsWith('\n') ? ' puis Entrée' : '');
  }

  // Opens the field for `button` (named `label`) with `current`, its action
  // now, in it when it is of the same kind.
  function open(button, kind, current, label, back, onChoose) {
    state.button = button;
    state.kind = kind;
    state.back = back;
    state.onChoose = onChoose;
    const k = KINDS[kind];
    $('entry-title').textContent = k.title + label;
    $('entry-help').textContent = k.help;
    $('entry-enter-row').hidden = kind !== 'text';
    const same = typeof current === 'string' && current.startsWith(k.prefix);
    let value = same ? current.slice(k.prefix.length) : '';
    $('entry-enter').checked = kind === 'text' && same && value.endsWith('\n');
    if ($('entry-enter').checked) value = value.slice(0, -1);
    $('entry-field').value = kind === 'keys' ? value.trim() : value;
    $('entry').hidden = false;
    $('entry-field').focus();
    changed();
  }

  function close() {
    const back = state.back;
    state.button = null;
    state.back = null;
    $('entry').hidden = true;
    if (back && back.isConnected) back.focus({ preventScroll: true });
  }

  function choose() {
    if (!state.valid || state.valid !== action()) return;
    const chosen = state.valid;
    const onChoose = state.onChoose;
    close();
    onChoose(chosen);
  }

  function wire() {
    $('entry-field').addEventListener('input', changed);
    $('entry-enter').addEventListener('change', changed);
    $('entry-ok').addEventListener('click', choose);
    $('entry-cancel').addEventListener('click', close);
    $('entry').addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
      } else if (e.key === 'Enter' && e.target === $('entry-field')) {
        e.preventDefault();
        choose();
      } else if (e.key === 'Tab') {
        // The field stands over the sheet: Tab stays in it.
        const stops = [...$('entry').querySelectorAll('input, button')].filter((el) => !el.disabled && el.offsetParent !== null);
        const at = stops.indexOf(document.activeElement);
        e.preventDefault();
        stops[(at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length].focus();
      }
    });
  }

  return { open, close, checked, wire, isOpen: () => state.button !== null };
};
