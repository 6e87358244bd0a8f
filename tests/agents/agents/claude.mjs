// Claude Code: interactive only, since PermissionRequest and Notification never fire in -p.
import fs from 'node:fs';
import path from 'node:path';
import {MARKER, readLines, writeJson} from '../lib/harness.mjs';

const KEY = 'sk-ant-stand-in-00000000000000000000';
const EVENTS = ['SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PermissionRequest', 'PostToolUse', 'Notification',
  'Stop', 'SessionEnd', 'Elicitation'];
const MATCHED = new Set(['PreToolUse', 'PermissionRequest', 'PostToolUse']);

const settingsFile = (box) => path.join(box.home, '.claude', 'settings.json');

export default {
  name: 'claude', title: 'Claude Code', source: 'claude', model: 'anthropic',
  package: '@anthropic-ai/claude-code', version: '2.1.337', bin: 'node_modules/.bin/claude',
  // npm 11 may skip the package's install step, which puts the native program in place.
  postInstall: ['node', 'node_modules/@anthropic-ai/claude-code/install.cjs'],
  scenarios: ['allow', 'deny', 'passthrough', 'question', 'withdraw'],
  call: {name: 'Bash', input: {command: `touch ${MARKER}`, description: 'Create the marker file'}},
  question: {
    answer: 'Blue',
    call: {name: 'AskUserQuestion', input: {questions: [{question: 'Which colour should the marker be?', header: 'Colour',
      multiSelect: false, options: [{label: 'Red', description: 'A red marker'}, {label: 'Blue', description: 'A blue marker'}]}]}},
  },
  toolName: 'Bash',
  events: {start: 'SessionStart', prompt: 'UserPromptSubmit', tool: 'PostToolUse', stop: 'Stop'},
  denyReason: 'Denied by ombrel-devserver',  // Claude gets the desktop's own answer, message included
  withdrawBy: 'a 3 s PermissionRequest timeout',
  prompt: /Do you want to proceed\?/,
  approve: ['1'],
  hookTrouble: /hook (error|failed)|hook.*(timed out|cancelled)|incorrect event name|\[(ERROR|WARN)\].*hook/i,

  env: (box, modelUrl) => ({
    ANTHROPIC_BASE_URL: modelUrl, ANTHROPIC_API_KEY: KEY, CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    DISABLE_AUTOUPDATER: '1', CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL: '1',
  }),

  // Not hook wiring: what a user has after the first start (onboarding done, folder trusted,
  // the API key accepted) and manual permission mode, since 2.1.3xx defaults to auto mode,
  // which lets a model-side classifier answer most prompts instead of the user.
  setup(box) {
    writeJson(path.join(box.home, '.claude.json'), {
      hasCompletedOnboarding: true, theme: 'dark', projects: {[box.work]: {hasTrustDialogAccepted: true}},
      customApiKeyResponses: {approved: [KEY.slice(-20)], rejected: []},
    });
    writeJson(settingsFile(box), {disableAutoMode: 'disable'});
  },

  wire(box, {hook}) {
    const settings = JSON.parse(fs.readFileSync(settingsFile(box), 'utf8'));
    settings.hooks = Object.fromEntries(EVENTS.map((event) => [event, [{
      ...(MATCHED.has(event) ? {matcher: '*'} : {}),
      hooks: [{type: 'command', command: `${hook} --source claude`, timeout: 600}],
    }]]));
    writeJson(settingsFile(box), settings);
  },

  shortenTimeout(box) {
    const settings = JSON.parse(fs.readFileSync(settingsFile(box), 'utf8'));
    for (const group of settings.hooks.PermissionRequest) for (const h of group.hooks) h.timeout = 3;
    writeJson(settingsFile(box), settings);
  },

  argv: (scenario, bin) => [bin, '--debug'],
  startup: (tmux, deadline) => tmux.waitFor(/for shortcuts/, deadline),

  // --debug makes Claude log each hook's failures; its warnings and errors about hooks count.
  extraWords(tmux, box) {
    const folder = path.join(box.home, '.claude', 'debug');
    if (!fs.existsSync(folder)) return [];
    return fs.readdirSync(folder).filter((f) => f.endsWith('.txt'))
      .flatMap((f) => readLines(path.join(folder, f))).filter((line) => /\[(ERROR|WARN)\]/.test(line));
  },
};
