// The main job from C#: open the software key, verify the PIN, sign a document as
// PKCS#7 (data and certificate) and verify it.
//   Example.exe PIN [APPLICATION]
// Exit status 0 when the signature verifies; a failure is told with the code's
// name and meaning from Codes.cs (the table of tools/codes.txt).
//   mcs -out:Example.exe Ruveduraz.cs Codes.cs Example.cs
//   LD_LIBRARY_PATH=build/native/bin mono Example.exe PIN      (Linux: Mono finds libruveduraz.so there)
using System;
using System.Runtime.InteropServices;

namespace Ruveduraz
{
    public static class Example
    {
        static void Check(string what, int rc)
        {
            if (rc != 0)
                throw new Exception(string.Format("{0} failed: {1} (code {2}, 0x{2:X8})", what, Codes.Describe(rc), rc));
        }

        // A result of the two-call rule: size first, then the bytes.
        delegate int TwoCalls(ref PkiData data);

        static byte[] Fetch(string what, TwoCalls call)
        {
            PkiData d = new PkiData();
            Check(what + " (size)", call(ref d));
            IntPtr mem = Marshal.AllocHGlobal(Math.Max(d.length, 1));
            try
            {
                d.value = mem;
                Check(what, call(ref d));
                byte[] result = new byte[d.length];
                Marshal.Copy(mem, result, 0, d.length);
                return result;
            }
            finally
            {
                Marshal.FreeHGlobal(mem);
            }
        }

        public static int Main(string[] args)
        {
            // The meanings are Chinese too: UTF-8 rather than the console's guess.
            Console.OutputEncoding = new System.Text.UTF8Encoding(false);
            if (args.Length < 1)
            {
                Console.Error.WriteLine("usage: Example PIN [APPLICATION]");
                return 2;
            }
            byte[] pin = Text.Gbk(args[0]);
            byte[] app = Text.Gbk(args.Length > 1 ? args[1] : "DZYYZZ_APP");
            byte[] label = Text.Gbk("LAB_USERCERT_SIG");
            try
            {
                UIntPtr dev, hApp;
                byte[] alg = new byte[20];
                int symm;
                Check("opening the key", Native.pkiSoftInitApp(app, 1, out dev, out hApp, alg, out symm));
                try
                {
                    byte[] serial = new byte[64];
                    int serialLength;
                    Check("reading the serial number", Native.pkiGetDevSerialNumber(dev, hApp, serial, out serialLength));
                    Console.WriteLine("key {0} ({1})", Text.FromGbk(serial, serialLength), Text.FromGbk(alg, alg.Length));
                    uint tries;
                    Check("verifying the PIN", Native.pkiLoginExx(dev, hApp, 1, pin, out tries));

                    uint certLength = 0;
                    Check("reading the certificate (size)", Native.pkiReadLabel(dev, hApp, label, 1, null, ref certLength));
                    byte[] cert = new byte[certLength];
                    Check("reading the certificate", Native.pkiReadLabel(dev, hApp, label, 1, cert, ref certLength));
                    byte[] info = new byte[456];
                    Check("certificate information", Native.pkiGetCertInfo(UIntPtr.Zero, UIntPtr.Zero, (int)certLength, cert, info));
                    GCHandle pinned = GCHandle.Alloc(info, GCHandleType.Pinned);
                    CertInfo ci = (CertInfo)Marshal.PtrToStructure(pinned.AddrOfPinnedObject() + 4, typeof(CertInfo));
                    pinned.Free();
                    Console.WriteLine("certificate version {0}, valid until {1}", ci.version,
                                      Text.FromGbk(ci.notAfter, ci.notAfter.Length));

                    byte[] document = Text.Gbk("营业执照 document");
                    int n = document.Length - 1;
                    byte[] p7 = Fetch("signing", (ref PkiData d) =>
                        Native.pkiGetSignatureForPKCS7(dev, hApp, label, 3, pin, 1, n, document, ref d));
                    Console.WriteLine("PKCS#7 signature: {0} bytes", p7.Length);
                    Check("verifying", Native.pkiVerifySignatureForPKCS7(dev, hApp, 3, 1, (int)certLength, cert, n, document,
                                                                         p7.Length, p7));
                    Console.WriteLine("signature verified");
                    return 0;
                }
                finally
                {
                    Native.pkiEnd(dev, hApp);
                }
            }
            catch (Exception e)
            {
                Console.Error.WriteLine(e.Message);
                return 1;
            }
        }
    }
}
