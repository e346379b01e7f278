#!/usr/bin/python3
"""Independent sender of web-push messages in the "aesgcm" content encoding.

Reads a JSON list of jobs on stdin and writes a JSON list of results. Each job:
  receiverPublicKey, authSecret: base64url (no padding)
  plaintext: base64url of the message bytes
  rs: record size (plaintext bytes per record, the 2-byte padding length included)
  padding: list of padding lengths, one per record (the last value repeats)
Each result: dh (the sender's public point), salt, ciphertext, all base64url
without padding, and the record count.
"""
import base64
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64e(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def hkdf(salt, ikm, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def encrypt(job):
    receiver_pub = b64d(job["receiverPublicKey"])
    auth = b64d(job["authSecret"])
    data = b64d(job["plaintext"])
    rs = int(job["rs"])
    padding = job.get("padding") or [0]

    sender = ec.generate_private_key(ec.SECP256R1())
    sender_pub = sender.public_key().public_bytes(
        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    receiver = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), receiver_pub)
    secret = sender.exchange(ec.ECDH(), receiver)
    salt = os.urandom(16)

    prk = hkdf(auth, secret, b"Content-Encoding: auth\x00", 32)
    context = b"P-256\x00" + struct.pack(">H", len(receiver_pub)) + receiver_pub + \
        struct.pack(">H", len(sender_pub)) + sender_pub
    key = hkdf(salt, prk, b"Content-Encoding: aesgcm\x00" + context, 16)
    nonce = hkdf(salt, prk, b"Content-Encoding: nonce\x00" + context, 12)

    aead = AESGCM(key)
    out = b""
    pos = 0
    counter = 0
    while True:
        pad = padding[min(counter, len(padding) - 1)]
        room = rs - 2 - pad
        if room < 0:
            raise ValueError("padding larger than a record")
        chunk = data[pos:pos + room]
        pos += len(chunk)
        record = struct.pack(">H", pad) + b"\x00" * pad + chunk
        mask = struct.unpack(">Q", nonce[4:])[0]
        iv = nonce[:4] + struct.pack(">Q", mask ^ counter)
        out += aead.encrypt(iv, record, None)
        counter += 1
        # Every record but the last is full; a short one ends the message.
        if len(record) < rs:
            break
    return {"dh": b64e(sender_pub), "salt": b64e(salt), "ciphertext": b64e(out), "records": counter}


def main():
    jobs = json.load(sys.stdin)
    json.dump([encrypt(job) for job in jobs], sys.stdout)


if __name__ == "__main__":
    main()
