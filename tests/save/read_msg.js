#!/usr/bin/env node
// Reads MSG files with @kenjiuno/msgreader and prints a JSON summary keyed by
// path, in the form of read_output.py's:
//   node read_msg.js FILE...
// The module is found through NODE_PATH (it is not part of this project);
// without it the script exits with status 3.
'use strict';
const crypto = require('crypto');
const fs = require('fs');

let MsgReader;
try {
  MsgReader = require('@kenjiuno/msgreader').default;
} catch (e) {
  process.stderr.write('@kenjiuno/msgreader is not installed\n');
  process.exit(3);
}

const lower = (list) => list.map((a) => a.toLowerCase()).sort();

function summary(path) {
  const reader = new MsgReader(fs.readFileSync(path));
  const data = reader.getFileData();
  if (data.error)
    return { error: String(data.error) };
  const recipients = data.recipients || [];
  const byType = (type) =>
    lower(recipients.filter((r) => (r.recipType || 'to') === type && r.email).map((r) => r.smtpAddress || r.email));
  const attachments = [];
  const embedded = [];
  for (const attachment of data.attachments || []) {
    if (attachment.innerMsgContent) {
      embedded.push((attachment.innerMsgContentFields || {}).subject || '');
      continue;
    }
    const content = reader.getAttachment(attachment).content;
    attachments.push({
      name: attachment.fileName || attachment.fileNameShort || '',
      sha256: crypto.createHash('sha256').update(Buffer.from(content)).digest('hex'),
    });
  }
  attachments.sort((a, b) => (a.name + a.sha256).localeCompare(b.name + b.sha256));
  const sender = data.senderSmtpAddress || data.senderEmail || '';
  return {
    subject: data.subject || '',
    from: sender.includes('@') ? [sender.toLowerCase()] : [],
    to: byType('to'),
    cc: byType('cc'),
    bcc: byType('bcc'),
    plain: data.body === undefined ? null : data.body.replace(/\s+/g, ' ').trim(),
    attachments,
    embedded: embedded.sort(),
  };
}

const out = {};
for (const path of process.argv.slice(2))
  out[path] = summary(path);
process.stdout.write(JSON.stringify(out));
