"""Independent decoders for the SMS form tests, run with Debian's python3
(python3-gammu): each input line is a mode and a hexadecimal text; each
output line is the decoded text as UTF-8 in hexadecimal, or "ERROR <why>".

  gsm7 <septet count> <packed octets>   gammu decodes an SMS-SUBMIT whose
                                         user data are the packed septets
  utf16be <utf-8 text in hex>            Python's UTF-16-BE codec, upper-case
                                         hexadecimal digits (the UCS-2 form)
"""
import binascii
import sys

import gammu

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    try:
        if parts[0] == "gsm7":
            count = int(parts[1])
            packed = parts[2] if len(parts) > 2 else ""
            # No SMSC, SMS-SUBMIT without validity period, reference 0,
            # an international destination, PID 0, DCS 0 (GSM 7 bit).
            pdu = "00" + "01" + "00" + "0B911234567890F0" + "00" + "00"
            pdu += "%02X" % count + packed
            text = gammu.DecodePDU(binascii.unhexlify(pdu))["Text"]
            print(text.encode("utf-8").hex().upper())
        elif parts[0] == "utf16be":
            text = binascii.unhexlify(parts[1]).decode("utf-8")
            print(text.encode("utf-16-be").hex().upper())
        else:
            print("ERROR unknown mode")
    except Exception as error:  # reported to the test, which fails
        print("ERROR " + repr(error).replace("\n", " "))
    sys.stdout.flush()
