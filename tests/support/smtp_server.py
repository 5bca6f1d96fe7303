#!/usr/bin/python3
# A real SMTP server on loopback for the mail tests (aiosmtpd): every message it takes is kept in a
# folder as NNNN.eml (the bytes received) and NNNN.json (envelope, decoded subject and body).
import argparse
import email
import email.policy
import json
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument('--port', type=int, required=True)
parser.add_argument('--dir', required=True)
parser.add_argument('--starttls', nargs=2, metavar=('CERT', 'KEY'))
parser.add_argument('--tls', nargs=2, metavar=('CERT', 'KEY'))
parser.add_argument('--user')
parser.add_argument('--password-file')
args = parser.parse_args()

lock = threading.Lock()


class Keeper:
    async def handle_DATA(self, server, session, envelope):
        with lock:
            n = len([f for f in os.listdir(args.dir) if f.endswith('.json')]) + 1
            raw = envelope.original_content or envelope.content
            message = email.message_from_bytes(raw, policy=email.policy.default)
            record = {
                'mail_from': envelope.mail_from,
                'rcpt_tos': envelope.rcpt_tos,
                'headers': raw.split(b'\r\n\r\n')[0].decode('ascii', 'replace'),
                'subject': str(message.get('Subject', '')),
                'from': str(message.get('From', '')),
                'to': str(message.get('To', '')),
                'message_id': str(message.get('Message-ID', '')),
                'content_type': message.get_content_type(),
                'charset': message.get_content_charset(),
                'body': message.get_content().replace('\r\n', '\n'),
                'authenticated': bool(session.authenticated),
            }
            base = os.path.join(args.dir, '%04d' % n)
            with open(base + '.eml', 'wb') as f:
                f.write(raw)
            with open(base + '.tmp', 'w', encoding='utf-8') as f:
                json.dump(record, f, ensure_ascii=False)
            os.rename(base + '.tmp', base + '.json')
        return '250 OK'


def authenticator(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    with open(args.password_file, 'rb') as f:
        expected = f.read().split(b'\n')[0]
    ok = auth_data.login == args.user.encode() and auth_data.password == expected
    return AuthResult(success=ok, handled=False)


def context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


kwargs = {'hostname': '127.0.0.1', 'port': args.port}
smtp = {}
if args.starttls:
    smtp.update(tls_context=context(*args.starttls), require_starttls=True)
if args.tls:
    kwargs['ssl_context'] = context(*args.tls)
if args.user:
    smtp.update(authenticator=authenticator, auth_required=True, auth_require_tls=bool(args.starttls or args.tls))
controller = Controller(Keeper(), **kwargs, **smtp)
controller.start()
print('ready', flush=True)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
stop.wait()
controller.stop()
