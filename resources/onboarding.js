// The setup guide and the sheet of controls.
//
// The page talks to Brisel in two directions and relies on nothing else:
// - commands go out as JSON text through the WebKit message handler `velkor`
//   (`{"cmd": "check_tmux"}`, `{"cmd": "login_item", "enabled": true}`, …);
// - events come in as calls of `velkor.on(event)` with an object whose
//   `event` member names it (`hello`, `mode`, `tmux`, `button`, …).
// The native side sends nothing on its own when the page has loaded: the page
// asks for its mode and settings with `hello`, and for every check itself.
// Every text that comes from outside is placed with textContent, never as markup.
// For whoever drives the page from outside (Brisel's own window tests),
// `velkor.seen` lists the names of the last events handled, oldest first, and
// `document.body.dataset.mode` tells the mode shown.
'use strict';

(function () {
  const STEPS = ['welcome', 'terminal', 'controller', 'claude', 'settings', 'connect', 'finish'];
  // How long the page waits for the answer to `hello` before it shows the
  // guide anyway (an unreadable settings file leaves `hello` unanswered).
  const HELLO_PATIENCE_MS = 1500;
  // After "Ouvrir tmux" the page looks again every few seconds for a while,
  // so that the check turns green without another click.
  const TMUX_RECHECK_MS = 2500;
  const TMUX_RECHECKS = 12;

  // Buttons by position: the French name, then either a second line (d-pad,
  // sticks) or the printed labels (PlayStation, Xbox, and Nintendo's without
  // and with the A/B swap), and the badge drawn beside the name in the sheet.
  const BUTTONS = {
    south: { name: 'Bouton du bas', ps: 'Croix', xbox: 'A', nin: ['B', 'A'], badge: 'face' },
    east: { name: 'Bouton de droite', ps: 'Rond', xbox: 'B', nin: ['A', 'B'], badge: 'face' },
    west: { name: 'Bouton de gauche', ps: 'Carré', xbox: 'X', nin: ['Y', 'Y'], badge: 'face' },
    north: { name: 'Bouton du haut', ps: 'Triangle', xbox: 'Y', nin: ['X', 'X'], badge: 'face' },
    up: { name: 'Haut', sub: 'pavé directionnel', badge: '↑' },
    down: { name: 'Bas', sub: 'pavé directionnel', badge: '↓' },
    left: { name: 'Gauche', sub: 'pavé directionnel', badge: '←' },
    right: { name: 'Droite', sub: 'pavé directionnel', badge: '→' },
    l1: { name: 'Épaule gauche', ps: 'L1', xbox: 'LB', nin: ['L', 'L'], badge: 'L1' },
    r1: { name: 'Épaule droite', ps: 'R1', xbox: 'RB', nin: ['R', 'R'], badge: 'R1' },
    l2: { name: 'Gâchette gauche', ps: 'L2', xbox: 'LT', nin: ['ZL', 'ZL'], badge: 'L2' },
    r2: { name: 'Gâchette droite', ps: 'R2', xbox: 'RT', nin: ['ZR', 'ZR'], badge: 'R2' },
    stick_up: { name: 'Stick gauche vers le haut', sub: '', badge: 'L↑' },
    stick_down: { name: 'Stick gauche vers le bas', sub: '', badge: 'L↓' },
    stick_left: { name: 'Stick gauche vers la gauche', sub: '', badge: 'L←' },
    stick_right: { name: 'Stick gauche vers la droite', sub: '', badge: 'L→' },
    back: { name: 'Sélection', ps: 'Share', xbox: 'View', nin: ['−', '−'], badge: '◂' },
    start: { name: 'Start', ps: 'Options', xbox: 'Menu', nin: ['+', '+'], badge: '▸' },
    guide: { name: 'Bouton central', ps: 'PS', xbox: 'Xbox', nin: ['Home', 'Home'], badge: '◉' },
    l3: { name: 'Clic du stick gauche', ps: 'L3', xbox: 'LS', badge: 'L3' },
    r3: { name: 'Clic du stick droit', ps: 'R3', xbox: 'RS', badge: 'R3' },
    rstick_up: { name: 'Stick droit vers le haut', sub: '', badge: 'R↑' },
    rstick_down: { name: 'Stick droit vers le bas', sub: '', badge: 'R↓' },
  };
  // Every action, in plain French.
  const ACTIONS = {
    enter: 'Entrée',
    escape: 'Échap',
    shift_tab: 'Maj + Tab',
    arrow_up: 'Flèche haut',
    arrow_down: 'Flèche bas',
    arrow_left: 'Flèche gauche',
    arrow_right: 'Flèche droite',
    focus_up: 'Volet du dessus',
    focus_down: 'Volet du dessous',
    focus_left: 'Volet de gauche',
    focus_right: 'Volet de droite',
    tab_prev: 'Onglet précédent',
    tab_next: 'Onglet suivant',
    new_tab: 'Nouvel onglet',
    new_tab_claude: 'Nouvel onglet avec claude',
    new_tab_pick: 'Nouvel onglet, choix du projet',
    split: 'Couper le volet en deux',
    split_claude: 'Nouveau volet avec claude',
    split_pick: 'Nouveau volet, choix du projet',
    exit_and_close: 'Quitter claude et fermer le volet',
    close_pane: 'Fermer le volet',
    close_tab: "Fermer l'onglet",
    push_to_talk: 'Parler (tant que tu appuies)',
    next_alert: 'Aller au volet qui a sonné',
  };

  const state = {
    mode: 'guide',
    bell: '',  // the pane that rang last while the page was up
    hello: null,  // the last `hello` answer, checked
    // Why the settings file cannot be read, in French with the file and
    // the line; '' while it reads.
    settingsError: '',
    step: 'welcome',
    tmux: null,  // {installed, running}
    tmuxRechecks: 0,
    tmuxTimer: 0,
    claude: null,  // true, false, or null while unknown
    projectsRoot: null,
    projectsExists: null,  // whether the projects folder exists: true, false, or null while unknown
    defaultProjectsRoot: null,
    left: new Set(),  // the steps the user has gone past
    loginItem: null,  // true, false, or null when there is no login item
    loginProgram: null,  // what the login item starts (the package's Brisel or the user's own)
    controllers: [],  // names, in the order they came
    padSeen: false,   // a button event came even though no controller was announced
    held: new Set(),
    daemon: { phase: 'idle', detail: '', controller: '' },
    // The program whose own bindings the daemon used at its last press in
    // tmux ('' for the bindings of every program); null before any.
    bindingsFor: null,
    // Every binding that applies in that program, once Brisel said them:
    // {program, buttons}.
    programBindings: null,
  };

  const $ = (id) => document.getElementById(id);

  // The sheet of controls (controls.js), built with the parts it shares.
  const controls = window.velkorControls({
    BUTTONS, ACTIONS, send, brandsOf, faceBadge, state, renderPad, setMode,
  });

  // ---------------------------------------------------------------- commands

  const command = (cmd, args) => JSON.stringify(Object.assign({ cmd: cmd }, args || {}));

  function send(cmd, args) {
    const body = command(cmd, args);
    try {
      window.webkit.messageHandlers.velkor.postMessage(body);
    } catch (err) {
      // Outside Brisel (a plain browser) there is nobody to talk to.
    }
  }

  // ------------------------------------------------------------------ events

  const isText = (v) => typeof v === 'string';
  const isBool = (v) => typeof v === 'boolean';

  const HANDLERS = {
    mode(e) {
      if (e.mode !== 'guide' && e.mode !== 'controls') return;
      // The sheet asked for over the guide keeps a way back to its page.
      const overGuide = state.mode === 'guide' && e.mode === 'controls' &&
        !document.body.classList.contains('loading');
      if (e.mode === 'controls') controls.setFromGuide(overGuide);
      setMode(e.mode);
      // The settings may have changed since the page loaded.
      send('hello');
      controls.onMode(e.mode);
    },
    hello(e) {
      state.settingsError = isText(e.settings_error) ? e.settings_error : '';
      const buttons = {};
      if (e.buttons && typeof e.buttons === 'object' && !Array.isArray(e.buttons)) {
        for (const [button, action] of Object.entries(e.buttons)) {
          if (isText(action)) buttons[button] = action;
        }
      }
      state.hello = {
        buttons: buttons,
        startHold: isText(e.start_hold_action) ? e.start_hold_action : '',
        nintendo: e.nintendo_labels === true,
        rumbleOnBell: e.rumble_on_bell !== false,
      };
      if (isText(e.projects_root)) state.projectsRoot = e.projects_root;
      state.projectsExists = isBool(e.projects_root_exists) ? e.projects_root_exists : null;
      if (isText(e.default_projects_root)) state.defaultProjectsRoot = e.default_projects_root;
      state.loginItem = isBool(e.login_item) ? e.login_item : null;
      state.loginProgram = isText(e.login_item_program) ? e.login_item_program : null;
      // A guide opened (or shown again) while Brisel runs says so; what the
      // daemon said since stays.
      const live = ['running', 'ready', 'connected'];
      if (e.daemon_running === true && state.daemon.phase === 'idle') setDaemon('running', '');
      if (e.daemon_running === false && live.includes(state.daemon.phase)) setDaemon('idle', '');
      controls.fromHello(state.settingsError ? null : state.hello, e.mode);
      if (state.settingsError) state.hello = null;
      renderSettings();
      renderDaemon();
      renderLastPress();
      if (e.mode === 'guide' || e.mode === 'controls') setMode(e.mode);
      reveal();
    },
    tmux(e) {
      if (!isBool(e.installed) || !isBool(e.running)) return;
      state.tmux = { installed: e.installed, running: e.running };
      if (e.installed && e.running) state.tmuxRechecks = 0;
      renderTerminal();
      renderSummary();
    },
    claude(e) {
      if (!isBool(e.installed)) return;
      state.claude = e.installed;
      renderClaude();
      renderSummary();
    },
    projects_root(e) {
      if (!isText(e.path)) return;
      // A folder just chosen exists; an unchanged one is as it was.
      if (e.path !== state.projectsRoot) state.projectsExists = true;
      state.projectsRoot = e.path;
      $('btn-pick-folder').removeAttribute('aria-busy');
      renderSettings();
    },
    login_item(e) {
      if (!isBool(e.enabled)) return;
      state.loginItem = e.enabled;
      $('btn-login-item').removeAttribute('aria-busy');
      renderSettings();
    },
    connected(e) {
      if (!isText(e.name)) return;
      state.controllers.push(e.name);
      renderPad();
    },
    disconnected(e) {
      if (!isText(e.name)) return;
      const at = state.controllers.indexOf(e.name);
      if (at >= 0) state.controllers.splice(at, 1);
      if (state.controllers.length === 0) {
        state.padSeen = false;
        state.held.clear();
      }
      renderPad();
    },
    button(e) {
      if (!isText(e.name) || !isBool(e.pressed)) return;
      if (e.pressed) {
        state.held.add(e.name);
        state.padSeen = true;
        state.lastPress = e.name;
        controls.onPress(e.name);
      } else {
        state.held.delete(e.name);
      }
      renderPad();
      renderLastPress();
    },
    bluetooth(e) {
      if (!isBool(e.opened) || e.opened) return;
      // No Bluetooth settings program here: the step says how to pair.
      $('pair-lead').hidden = true;
      $('pair-by-hand').hidden = false;
      $('btn-bluetooth').hidden = true;
      if (state.step === 'controller') $('h-controller').focus();
    },
    ready() {
      setDaemon('ready', '');
    },
    daemon(e) {
      if (!isText(e.line)) return;
      onDaemonLine(e.line);
    },
    settings(e) {
      controls.handlers.settings(e);
    },
    settings_error(e) {
      // The answer to `hello`, "Choisir un dossier…" or "Connecter Brisel"
      // on a file that does not read: the guide says why, the sheet too.
      if (e.mode === 'guide' || e.mode === 'controls') setMode(e.mode);
      if (isText(e.message) && !e.mode) {
        state.settingsError = e.message;
        $('btn-pick-folder').removeAttribute('aria-busy');
        if (state.daemon.phase === 'starting') setDaemon(state.daemonBefore || 'idle', '');
        renderSettings();
        renderDaemon();
      }
      controls.handlers.settings_error(e);
    },
    action_check(e) {
      controls.handlers.action_check(e);
    },
    bindings(e) {
      if (!isText(e.program) || !e.buttons || typeof e.buttons !== 'object') return;
      state.programBindings = { program: e.program, buttons: e.buttons };
      renderLastPress();
    },
    daemon_exit() {
      // A daemon that found another one running ends right after saying so.
      if (state.daemon.phase === 'elsewhere') return;
      setDaemon('exited', state.daemon.detail);
    },
  };

  const SEEN_KEPT = 100;
  window.velkor = {
    seen: [],
    on(e) {
      if (!e || typeof e !== 'object' || !isText(e.event)) return;
      const handler = HANDLERS[e.event];
      if (!handler) return;
      handler(e);
      window.velkor.seen.push(e.event);
      if (window.velkor.seen.length > SEEN_KEPT) window.velkor.seen.shift();
    },
    // The window's close button asks, before the window goes, for the
    // commands that keep what was typed and not yet saved: their texts, in
    // order, which the window hands to Brisel as if they were posted.
    closing() {
      const texts = [];
      controls.saveCommand((cmd, args) => texts.push(command(cmd, args)));
      return texts;
    },
    postMessage(text) {
      try {
        window.webkit.messageHandlers.velkor.postMessage(text);
      } catch (err) {
        // Outside Brisel there is nobody to talk to.
      }
    },
  };

  // -------------------------------------------------------------- mode, steps

  function reveal() {
    document.body.classList.remove('loading');
  }

  function setMode(mode) {
    const changed = state.mode !== mode || document.body.classList.contains('loading');
    state.mode = mode;
    document.body.dataset.mode = mode;
    // The window's title says what it shows.
    document.title = mode === 'controls' ? 'Contrôles — Brisel' : 'Guide de démarrage — Brisel';
    $('guide').hidden = mode !== 'guide';
    $('controls').hidden = mode !== 'controls';
    reveal();
    if (mode === 'controls') controls.fit();
    if (changed) {
      const heading = mode === 'controls' ? $('h-controls') : currentHeading();
      if (heading && !document.body.classList.contains('loading')) heading.focus({ preventScroll: true });
    }
  }

  function currentHeading() {
    return document.querySelector('.step[data-step="' + state.step + '"] h1');
  }

  function goTo(step, focusHeading) {
    if (!STEPS.includes(step)) return;
    if (state.step !== step) state.left.add(state.step);
    state.step = step;
    for (const section of document.querySelectorAll('.step')) {
      section.hidden = section.dataset.step !== step;
    }
    const index = STEPS.indexOf(step);
    for (const link of document.querySelectorAll('.step-link')) {
      if (link.dataset.goto === step)
        link.setAttribute('aria-current', 'step');
      else link.removeAttribute('aria-current');
    }
    renderRail();
    $('btn-back').hidden = index === 0;
    const next = $('btn-next');
    next.textContent = index === 0 ? "C'est parti" : step === 'finish' ? 'Terminer' : 'Continuer';
    $('progress').textContent = index === 0 ? '' : 'Étape ' + index + ' sur ' + (STEPS.length - 2);
    if (step === 'finish') $('progress').textContent = '';
    onEnter(step);
    if (focusHeading) {
      const heading = currentHeading();
      if (heading) heading.focus({ preventScroll: true });
    }
  }

  // The checks each step asks for when it shows.
  function onEnter(step) {
    if (step === 'terminal') {
      checkTmux();
    } else if (step === 'claude') {
      checkClaude();
    } else if (step === 'finish') {
      checkTmux();
      checkClaude();
      renderSummary();
    }
  }

  function checkTmux() {
    if (!state.tmux) renderTerminal();
    send('check_tmux');
  }

  function checkClaude() {
    state.claude = null;
    renderClaude();
    send('check_claude');
  }

  // After the user opened tmux or its install page, look again now and then
  // while the step stays on screen, until tmux answers.
  function scheduleTmuxRecheck() {
    state.tmuxRechecks = TMUX_RECHECKS;
    const tick = () => {
      state.tmuxTimer = 0;
      if (state.tmuxRechecks <= 0 || state.step !== 'terminal' || state.mode !== 'guide') return;
      if (state.tmux && state.tmux.installed && state.tmux.running) return;
      state.tmuxRechecks -= 1;
      send('check_tmux');
      state.tmuxTimer = window.setTimeout(tick, TMUX_RECHECK_MS);
    };
    window.clearTimeout(state.tmuxTimer);
    state.tmuxTimer = window.setTimeout(tick, TMUX_RECHECK_MS);
  }

  // ---------------------------------------------------------------- renderers

  function setCheck(el, stateName) {
    el.dataset.state = stateName;
  }

  function renderTerminal() {
    const tmux = state.tmux;
    const msg = $('term-msg');
    const getBtn = $('btn-get-tmux');
    const openBtn = $('btn-open-tmux');
    const cmd = $('term-install-cmd');
    if (!tmux) {
      setCheck($('term-installed'), 'checking');
      setCheck($('term-running'), 'checking');
      $('term-card').dataset.state = 'checking';
      msg.textContent = 'Je regarde si tmux est là…';
      getBtn.hidden = true;
      openBtn.hidden = true;
      cmd.hidden = true;
      return;
    }
    setCheck($('term-installed'), tmux.installed ? 'ok' : 'bad');
    setCheck($('term-running'),
        tmux.installed && tmux.running ? 'ok' : tmux.installed ? 'bad' : 'off');
    getBtn.hidden = tmux.installed;
    openBtn.hidden = !tmux.installed || tmux.running;
    cmd.hidden = tmux.installed;
    if (!tmux.installed) {
      $('term-card').dataset.state = 'bad';
      msg.textContent = "tmux n'est pas encore installé. Sur Debian ou Ubuntu, une ligne suffit\u00a0:";
    } else if (!tmux.running) {
      $('term-card').dataset.state = 'warn';
      msg.textContent = "tmux est là, mais aucune session ne tourne. Ouvre-le, je t'attends.";
    } else {
      $('term-card').dataset.state = 'ok';
      msg.textContent = 'Parfait, tmux est prêt\u00a0!';
    }
  }

  function renderClaude() {
    const check = $('claude-check');
    const text = $('claude-text');
    const msg = $('claude-msg');
    text.textContent = '';
    const code = document.createElement('code');
    code.textContent = 'claude';
    if (state.claude === null) {
      setCheck(check, 'checking');
      text.append('Je cherche ', code, '…');
      msg.textContent = 'Je regarde dans ~/.local/bin et ailleurs, puis je demande à ton shell.';
    } else if (state.claude) {
      setCheck(check, 'ok');
      text.append(code, ' est installé');
      msg.textContent = 'Parfait\u00a0: les boutons «\u00a0avec claude\u00a0» le lanceront dans un nouveau volet.';
    } else {
      setCheck(check, 'bad');
      text.append('Je ne trouve pas ', code);
      msg.textContent = 'Installe Claude Code, puis clique sur «\u00a0Vérifier à nouveau\u00a0». ' +
        'Sans lui, le reste de Brisel marche quand même.';
    }
  }

  function renderSettings() {
    // A file that does not read: nothing of it is shown or changed, and the
    // step says why, where and what to do.
    const broken = $('settings-broken');
    broken.hidden = !state.settingsError;
    broken.textContent = state.settingsError
      ? 'Je ne peux pas lire ton fichier de réglages\u00a0: ' + state.settingsError +
        '. Corrige-le, puis rouvre ce guide.'
      : '';
    $('btn-pick-folder').disabled = !!state.settingsError;
    $('projects-root').hidden = !!state.settingsError;
    $('projects-default').hidden = !!state.settingsError;
    $('projects-desc').hidden = !!state.settingsError;
    $('projects-root').textContent = state.projectsRoot || '…';
    const def = $('projects-default');
    const isDefault = state.defaultProjectsRoot !== null && state.projectsRoot === state.defaultProjectsRoot;
    const missing = state.projectsExists === false;
    def.classList.toggle('missing', missing);
    if (missing) {
      // The step is red for this reason: say it, and what to do.
      def.textContent = (isDefault ? 'Ce dossier (celui par défaut) n\'existe pas encore. '
                                   : 'Ce dossier n\'existe pas. ') +
        'Choisis celui de tes projets avec «\u00a0Choisir un dossier…\u00a0», où tu peux aussi en créer un.';
    } else if (state.defaultProjectsRoot === null) {
      def.textContent = '';
    } else if (isDefault) {
      def.textContent = "C'est le dossier par défaut.";
    } else {
      def.textContent = 'Par défaut\u00a0: ' + state.defaultProjectsRoot;
    }
    const loginCard = $('login-card');
    loginCard.hidden = state.loginItem === null;
    $('btn-login-item').setAttribute('aria-checked', state.loginItem ? 'true' : 'false');
    const program = $('login-program');
    program.hidden = state.loginProgram === null;
    program.textContent = state.loginProgram === null ? '' : 'Je lance\u00a0: ' + state.loginProgram;
    renderSummary();
  }

  function padPresent() {
    return state.controllers.length > 0 || state.padSeen;
  }

  function renderPad() {
    const pad = $('pad');
    for (const part of pad.querySelectorAll('[data-button]')) {
      part.classList.toggle('on', state.held.has(part.dataset.button));
    }
    // The stick caps lean the way the stick is held.
    const lean = (plus, minus) => (state.held.has(plus) ? 1 : 0) - (state.held.has(minus) ? 1 : 0);
    $('lcap').setAttribute('transform', 'translate(' + 7 * lean('stick_right', 'stick_left') +
      ' ' + 7 * lean('stick_down', 'stick_up') + ')');
    $('rcap').setAttribute('transform', 'translate(0 ' + 7 * lean('rstick_down', 'rstick_up') + ')');
    const leftHeld = ['stick_up', 'stick_down', 'stick_left', 'stick_right'].some((b) => state.held.has(b));
    $('lcap').classList.toggle('leaning', leftHeld);
    $('rcap').classList.toggle('leaning', state.held.has('rstick_up') || state.held.has('rstick_down'));

    for (const row of document.querySelectorAll('.binding')) {
      row.classList.toggle('on', state.held.has(row.dataset.button));
    }

    const live = $('live');
    const text = $('pad-status-text');
    const hint = $('pad-hint');
    if (state.controllers.length > 0) {
      live.dataset.state = 'connected';
      text.textContent = state.controllers[state.controllers.length - 1];
      hint.textContent = state.controllers.length > 1
        ? 'Et ' + (state.controllers.length - 1) + ' autre(s). Appuie sur un bouton\u00a0: il s\'allume sur le dessin.'
        : "C'est branché\u00a0! Appuie sur un bouton\u00a0: il s'allume sur le dessin.";
    } else if (state.padSeen) {
      live.dataset.state = 'connected';
      text.textContent = 'Une manette répond';
      hint.textContent = "Appuie sur un bouton\u00a0: il s'allume sur le dessin.";
    } else {
      live.dataset.state = 'none';
      text.textContent = "Aucune manette pour l'instant";
      hint.textContent = 'Allume-la ou branche-la\u00a0: dès que je la vois, son nom s\'affiche ici.';
    }
    renderLastPress();
    renderBell(false);
    renderSummary();
  }

  function brandsOf(button) {
    const info = BUTTONS[button];
    if (!info) return '';
    if (info.sub) return info.sub;
    const parts = [];
    if (info.ps) parts.push(info.ps);
    if (info.xbox) parts.push(info.xbox);
    if (info.nin) parts.push('Nintendo ' + info.nin[state.hello && state.hello.nintendo ? 1 : 0]);
    return parts.join(' · ');
  }

  function actionOf(button) {
    if (!state.hello) return '';
    if (button === 'start') {
      return state.hello.startHold ? 'Maintenu\u00a0: ' + actionText(state.hello.startHold) : '';
    }
    // In a program with bindings of its own, the daemon runs those.
    const mine = state.programBindings;
    const buttons = state.bindingsFor && mine && mine.program === state.bindingsFor ? mine.buttons : state.hello.buttons;
    const action = buttons[button];
    return isText(action) && action ? actionText(action) : '';
  }

  // An action as the sheet says it (keys and text of one's own included).
  function actionText(action) {
    return controls.actionText(action);
  }

  function renderLastPress() {
    const button = state.lastPress;
    const box = $('last-press');
    // Which bindings the daemon applies in the focused tmux pane, as it last
    // told (only a settings file with program tables makes it tell).
    $('last-program').textContent = state.bindingsFor === null ? ''
      : state.bindingsFor ? 'Dans tmux, le volet actif suit les boutons de ' + state.bindingsFor + '.'
        : 'Dans tmux, le volet actif suit les boutons de partout.';
    box.classList.toggle('pressed', !!button);
    if (!button) {
      $('last-name').textContent = padPresent()
        ? 'Appuie sur un bouton de ta manette.'
        : 'Quand ta manette sera là, appuie sur ses boutons.';
      $('last-brands').textContent = '';
      $('last-action').textContent = '';
      return;
    }
    const info = BUTTONS[button];
    $('last-name').textContent = info ? info.name : button;
    $('last-brands').textContent = brandsOf(button);
    const action = actionOf(button);
    $('last-action').textContent = action ? '→ ' + action : state.hello ? '→ aucune action' : '';
  }

  function faceBadge(button) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 20 20');
    svg.setAttribute('aria-hidden', 'true');
    const spots = { north: [10, 4], east: [16, 10], south: [10, 16], west: [4, 10] };
    for (const [name, xy] of Object.entries(spots)) {
      const c = document.createElementNS(ns, 'circle');
      c.setAttribute('cx', xy[0]);
      c.setAttribute('cy', xy[1]);
      c.setAttribute('r', name === button ? 3.6 : 2.4);
      c.setAttribute('class', name === button ? 'spot lit' : 'spot');
      svg.append(c);
    }
    return svg;
  }

  function setDaemon(phase, detail, controller) {
    state.daemon = { phase: phase, detail: detail || '', controller: controller || '' };
    renderDaemon();
  }

  function onDaemonLine(line) {
    if (line.startsWith('connected: ')) {
      setDaemon('connected', '', line.slice('connected: '.length));
    } else if (line.startsWith('controller disconnected')) {
      setDaemon('ready', 'Ta manette est partie\u00a0: je l\'attends.');
    } else if (line.startsWith('already running')) {
      setDaemon('elsewhere', '');
    } else if (line.startsWith(BELL_LINE)) {
      // The daemon rumbled the pad (unless told not to): the live test shows
      // it, and the status says which pane waits.
      state.bell = line.slice(BELL_LINE.length);
      state.daemon.detail = frenchLine(line);
      renderDaemon();
      renderBell(true);
    } else if (line.startsWith('bindings: ')) {
      const program = line.slice('bindings: '.length);
      state.bindingsFor = program === 'everywhere' ? '' : program;
      if (state.bindingsFor) send('get_bindings', { program: state.bindingsFor });
      renderLastPress();
    } else {
      // Any other line (a failed action, a message of the daemon) shows
      // below the status it leaves unchanged, in French where it is one the
      // daemon writes in its own fixed words.
      state.daemon.detail = frenchLine(line);
      renderDaemon();
    }
  }

  const BELL_LINE = 'pane waiting: ';

  // What the live test says of a bell's rumble: the daemon plays it, so it
  // shows once Brisel runs; `felt` when a bell was just heard.
  function renderBell(felt) {
    const note = $('bell-note');
    const d = state.daemon.phase;
    const running = d === 'running' || d === 'ready' || d === 'connected';
    note.replaceChildren();
    if (state.hello && !state.hello.rumbleOnBell) {
      note.append('La vibration à une cloche est coupée dans tes réglages (rumble_on_bell).');
    } else if (state.bell) {
      note.append(padPresent()
        ? 'Une cloche a sonné dans ' + state.bell + '\u00a0: ta manette a vibré.'
        : 'Une cloche a sonné dans ' + state.bell + '\u00a0: branche ta manette pour la sentir vibrer.');
    } else if (!running) {
      note.append('Quand Brisel tourne, une cloche dans tmux fait vibrer ta manette.');
    } else {
      const code = document.createElement('code');
      code.textContent = "sleep 3; printf '\\a'";
      note.append('Pour sentir une cloche\u00a0: tape ', code,
        ' dans un volet tmux, puis reviens ici.');
    }
    if (felt && padPresent() && !(state.hello && !state.hello.rumbleOnBell)) {
      const pad = $('pad');
      pad.classList.remove('rumbling');
      // Restarts the shake when bells follow each other.
      void pad.getBoundingClientRect();
      pad.classList.add('rumbling');
    }
  }

  // The daemon's lines in its fixed words (the tray reads their starts),
  // as the guide shows them: [start, French] or [start, French, keep the
  // rest of the line].
  const DAEMON_LINES = [
    ['error: ', 'Erreur\u00a0: ', true],
    ['tmux connection lost', 'tmux est parti\u00a0: je l\'attends.'],
    ['tmux reconnected', 'tmux est revenu.'],
    ['waiting for tmux', 'J\'attends tmux\u00a0: ouvre-le dans un terminal.'],
    [BELL_LINE, 'Un volet t\'attend\u00a0: ', true],
    ['no pane waiting', 'Plus aucun volet ne t\'attend.'],
  ];

  function frenchLine(line) {
    for (const [start, french, rest] of DAEMON_LINES) {
      if (line.startsWith(start)) return rest ? french + line.slice(start.length) : french;
    }
    return line;
  }

  const DAEMON_TEXTS = {
    idle: ['Prêt quand tu l\'es', 'Clique sur «\u00a0Connecter Brisel\u00a0»\u00a0: je me lance avec tes réglages.'],
    starting: ['Je démarre…', 'Je me connecte à tmux.'],
    running: ['Je tourne déjà', 'Je suis lancé avec tes réglages\u00a0; «\u00a0Relancer Brisel\u00a0» me les fait relire.'],
    ready: ['Je tourne et j\'attends ta manette', 'Allume-la\u00a0: dès que je la vois, je te le dis.'],
    connected: ['Connecté à ta manette', ''],
    exited: ['Je me suis arrêté', 'Vérifie qu\'une session tmux tourne, puis relance-moi.'],
    elsewhere: ['Un autre Brisel tourne déjà', 'Il utilise déjà ta manette. Arrête-le, puis réessaie.'],
  };

  function renderDaemon() {
    renderBell(false);
    const d = state.daemon;
    const texts = DAEMON_TEXTS[d.phase];
    $('daemon-card').dataset.state = d.phase;
    $('daemon-title').textContent = d.phase === 'connected' && d.controller
      ? 'Connecté à ' + d.controller : texts[0];
    const detail = $('daemon-detail');
    detail.textContent = d.detail || texts[1] ||
      'Tout est branché. Tu peux terminer le guide.';
    detail.classList.toggle('raw', !!d.detail && d.phase !== 'ready');
    const connect = $('btn-connect');
    connect.textContent = d.phase === 'idle' ? 'Connecter Brisel' : 'Relancer Brisel';
    // A daemon started on a file it cannot read would end at once: the
    // button waits for the file to be fixed, and a running daemon runs on.
    connect.disabled = !!state.settingsError;
    if (state.settingsError) {
      detail.textContent = 'Ton fichier de réglages ne se lit pas\u00a0: ' + state.settingsError +
        (d.phase === 'running' || d.phase === 'ready' || d.phase === 'connected'
          ? '. Je continue avec les réglages que j\'avais lus\u00a0; corrige-le, puis relance-moi.'
          : '. Corrige-le, puis connecte-moi.');
      detail.classList.remove('raw');
      detail.classList.add('broken');
    } else {
      detail.classList.remove('broken');
    }
    const rail = $('rail-daemon');
    rail.hidden = d.phase === 'idle';
    rail.dataset.state = d.phase;
    $('rail-daemon-text').textContent = {
      starting: 'Démarrage…',
      running: 'En marche',
      ready: 'En marche',
      connected: 'Connecté',
      exited: 'Arrêté',
      elsewhere: 'Déjà lancé ailleurs',
    }[d.phase] || '';
    renderSummary();
  }

  // What each step's check says: true when it passed, false when it failed,
  // null while it has not answered (or the step has nothing to check).
  function stepOutcome(step) {
    const tmux = state.tmux;
    const d = state.daemon.phase;
    switch (step) {
      case 'welcome':
        return state.left.has('welcome') ? true : null;
      case 'terminal':
        return tmux ? tmux.installed && tmux.running : null;
      case 'controller':
        return padPresent() ? true : null;
      case 'claude':
        return state.claude;
      case 'settings':
        return state.projectsExists;
      case 'connect':
        return d === 'running' || d === 'ready' || d === 'connected' ? true :
            d === 'exited' || d === 'elsewhere'   ? false :
                                                    null;
      default:
        return null;
    }
  }

  // The rail: a step is green only when its check passed, red when it failed.
  function renderRail() {
    for (const link of document.querySelectorAll('.step-link')) {
      const outcome = stepOutcome(link.dataset.goto);
      link.classList.toggle('done', outcome === true);
      link.classList.toggle('failed', outcome === false);
    }
  }

  function renderSummary() {
    const item = (key, ok, text) => {
      const li = document.querySelector('#summary [data-item="' + key + '"]');
      li.dataset.state = ok === null ? 'unknown' : ok ? 'ok' : 'bad';
      li.querySelector('.check-text').textContent = text;
    };
    const tmux = state.tmux;
    item('terminal', tmux ? tmux.installed && tmux.running : null,
      !tmux ? 'tmux\u00a0: pas encore vérifié' : tmux.installed && tmux.running ? 'tmux est prêt'
        : tmux.installed ? 'tmux est installé, sans session ouverte' : "tmux n'est pas installé");
    const name = state.controllers[state.controllers.length - 1];
    item('controller', padPresent() ? true : null,
      name ? 'Manette\u00a0: ' + name : padPresent() ? 'Ta manette répond' : 'Pas encore de manette');
    item('claude', state.claude,
      state.claude === null ? 'claude\u00a0: pas encore vérifié'
        : state.claude ? 'claude est installé' : 'claude est introuvable (facultatif)');
    const root = state.projectsRoot || '…';
    item(
        'projects', state.projectsRoot ? state.projectsExists : null,
        state.projectsExists === false ? 'Le dossier ' + root + ' n\'existe pas encore' :
                                         'Projets dans ' + root);
    // Closing the guide starts a stopped Brisel only when tmux answers.
    const d = state.daemon.phase;
    const noTmux = d === 'idle' && tmux && !(tmux.installed && tmux.running);
    const live = d === 'running' || d === 'ready' || d === 'connected';
    item('daemon', noTmux ? false : d === 'idle' || d === 'starting' ? null : live,
      live ? 'Brisel tourne'
        : noTmux ? (tmux.installed ? 'Ouvre tmux' : 'Installe tmux') + ', puis «\u00a0Démarrer\u00a0» dans mon menu'
          : d === 'idle' ? 'Brisel démarre quand tu fermes ce guide'
            : d === 'starting' ? 'Brisel démarre…' : 'Brisel ne tourne pas');
    renderFinishTitle(noTmux);
    renderRail();
  }

  // The last step's heading: "C'est prêt !" only when nothing is left to
  // do, else what is left.
  function renderFinishTitle(noTmux) {
    const tmux = state.tmux;
    const left = [];
    if (tmux && !tmux.installed)
      left.push('installer tmux');
    else if (tmux && !tmux.running)
      left.push('ouvrir une session tmux');
    if (!padPresent()) left.push('brancher ta manette');
    if (state.claude === false) left.push('installer claude (facultatif)');
    if (state.projectsExists === false) left.push('créer ton dossier de projets');
    const d = state.daemon.phase;
    if (!noTmux && (d === 'exited' || d === 'elsewhere')) left.push('relancer Brisel');
    const title = $('finish-title');
    const kao = $('finish-kao');
    if (left.length === 0) {
      title.textContent = 'C\'est prêt\u00a0!';
      kao.textContent = '(◕‿◕✿)';
    } else {
      title.textContent = left.length <= 2 ? 'Il reste à ' + left.join(' et à ') :
                                             'Il reste ' + left.length + ' choses à faire';
      kao.textContent = '';
    }
  }

  // ------------------------------------------------------------------ wiring

  // What was typed in the sheet is kept, then the window closes.
  function closeWindow() {
    controls.saveCommand();
    send('close');
  }

  // Escape closes the window. Tab never leaves the page: from its last
  // control it comes back to its first, and Shift-Tab the other way.
  function onKey(e) {
    if (e.defaultPrevented) return;
    if (e.key === 'Escape' && !e.repeat) {
      e.preventDefault();
      closeWindow();
      return;
    }
    if (e.key !== 'Tab') return;
    const stops = [
      ...document.querySelectorAll('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])')
    ].filter((el) => !el.disabled && el.offsetParent !== null);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    if (!e.shiftKey && at === last) {
      e.preventDefault();
      first.focus();
    } else if (e.shiftKey && at === first) {
      e.preventDefault();
      last.focus();
    }
  }

  function wire() {
    for (const link of document.querySelectorAll('.step-link')) {
      link.addEventListener('click', () => goTo(link.dataset.goto, true));
    }
    $('btn-back').addEventListener('click', () => {
      const index = STEPS.indexOf(state.step);
      if (index > 0) goTo(STEPS[index - 1], false);
    });
    $('btn-next').addEventListener('click', () => {
      if (state.step === 'finish') {
        send('finish');
        return;
      }
      goTo(STEPS[STEPS.indexOf(state.step) + 1], false);
    });
    $('btn-check-tmux').addEventListener('click', () => checkTmux());
    $('btn-open-tmux').addEventListener('click', () => {
      send('open_tmux');
      scheduleTmuxRecheck();
    });
    $('btn-get-tmux').addEventListener('click', () => {
      send('get_tmux');
      scheduleTmuxRecheck();
    });
    $('btn-bluetooth').addEventListener('click', () => send('open_bluetooth'));
    $('btn-check-claude').addEventListener('click', () => checkClaude());
    $('btn-pick-folder').addEventListener('click', () => {
      $('btn-pick-folder').setAttribute('aria-busy', 'true');
      send('pick_folder');
    });
    $('btn-login-item').addEventListener('click', () => {
      if (state.loginItem === null) return;
      $('btn-login-item').setAttribute('aria-busy', 'true');
      send('login_item', { enabled: !state.loginItem });
    });
    $('btn-connect').addEventListener('click', () => {
      state.daemonBefore = state.daemon.phase;
      setDaemon('starting', '');
      send('connect');
    });
    $('btn-close').addEventListener('click', () => closeWindow());

    // Coming back to the window (after opening tmux or installing claude in
    // another one) looks again at what the current step checks.
    window.addEventListener('focus', () => {
      if (state.mode !== 'guide') return;
      if (state.step === 'terminal' && !(state.tmux && state.tmux.installed && state.tmux.running)) {
        send('check_tmux');
      } else if (state.step === 'claude' && state.claude === false) {
        checkClaude();
      }
    });
    window.addEventListener('resize', () => controls.fit());
    controls.wire();
    document.addEventListener('keydown', onKey);
  }

  wire();
  goTo('welcome', false);
  renderPad();
  renderDaemon();
  renderSettings();
  controls.render();
  send('hello');
  // Without an answer (settings that cannot be read) the guide shows anyway.
  window.setTimeout(reveal, HELLO_PATIENCE_MS);
})();
