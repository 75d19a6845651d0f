// DllImport declarations of ruveduraz for .NET and Mono hosts, as include/razuze.h
// declares them.
//
// The DLL is 32-bit: a Windows host runs as an x86 process (Platform target x86).
// Every function is __stdcall under its plain name. Handles are the drivers' own
// DEVHANDLE / HAPPLICATION: 32-bit on Windows, pointer-sized on Linux, hence UIntPtr.
// Texts are GBK: they travel as NUL-terminated byte arrays made by Gbk() (never as
// the system's ANSI code page, which is not GBK outside Chinese Windows).
// Output buffers follow the two-call rule: a PkiData with value IntPtr.Zero asks for
// the size; then pass a buffer of that size, with length set to its capacity.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Ruveduraz
{
    [StructLayout(LayoutKind.Sequential)]
    public struct PkiData
    {
        public int length;
        public IntPtr value;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct PkiDeviceRow
    {
        public IntPtr algName;  // GBK text
        public IntPtr subject;  // GBK text, the licence holder's name
        public UIntPtr hDev;
    }

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate int SelectDeviceCallback(IntPtr context, IntPtr rows, int count, out int chosen);
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate int GetPinCallback(IntPtr context, IntPtr pin, int capacity);
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate int MessageBoxCallback(IntPtr context, IntPtr text, IntPtr caption, uint type);

    [StructLayout(LayoutKind.Sequential)]
    public struct PkiUiCallbacks
    {
        public IntPtr context;
        public SelectDeviceCallback selectDevice;  // null: the library's own dialog
        public GetPinCallback getPin;
        public MessageBoxCallback messageBox;
    }

    // The 452-byte record after the leading word 1 of pkiGetCertInfo's 456 bytes.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct CertInfo
    {
        public int version;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 30)] public byte[] serialNumber;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 38)] public byte[] signAlgorithm;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] notBefore;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 28)] public byte[] notAfter;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 30)] public byte[] keyAlgorithm;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 302)] public byte[] publicKey;
    }

    public static class Native
    {
        const string Dll = "ruveduraz";  // ruveduraz.dll; libruveduraz.so under Mono on Linux
        const CallingConvention Cc = CallingConvention.StdCall;

        // ---- Initialisation and ending
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiInitApp(byte[] appName, out UIntPtr hDev, out UIntPtr hApp, byte[] algName20, out int symmCode);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiSoftInitApp(byte[] appName, int mode, out UIntPtr hDev, out UIntPtr hApp, byte[] algName20, out int symmCode);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiInit(byte[] appName, out UIntPtr hDev, out UIntPtr hApp, byte[] algName20, out int symmCode);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiInitEx(byte[] appName, byte[] operatorId, out UIntPtr hDev, out UIntPtr hApp, byte[] algName20, out int symmCode);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiEnd(UIntPtr hDev, UIntPtr hApp);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiSetUiCallbacks(ref PkiUiCallbacks callbacks);

        // ---- Device queries
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiGetDevSerialNumber(UIntPtr hDev, UIntPtr hApp, byte[] serial64, out int length);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiGetContainerNameList(UIntPtr hDev, UIntPtr hApp, byte[] list, ref uint size);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiGenerateRandom(UIntPtr hDev, UIntPtr hApp, int length, ref PkiData random);

        // ---- PINs (pinType 1 user, 0 administrator)
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiLogin(UIntPtr hDev, UIntPtr hApp, int pinType, byte[] pin);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiLoginExx(UIntPtr hDev, UIntPtr hApp, int pinType, byte[] pin, out uint triesLeft);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiLogout(UIntPtr hDev, UIntPtr hApp);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiSetPin(UIntPtr hDev, UIntPtr hApp, int userType, byte[] newPin, byte[] oldPin);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiUnlock(UIntPtr hDev, UIntPtr hApp, byte[] adminPin, byte[] newUserPin);

        // ---- Files and certificates (type 0 LBL_CONFIG_, 1 LBL_CERT_, 2 LBL_KEY_, 3 LBL_OTHER_)
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiReadLabel(UIntPtr hDev, UIntPtr hApp, byte[] label, int type, byte[] data, ref uint length);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiWriteLabel(UIntPtr hDev, UIntPtr hApp, byte[] label, int type, int reserved, byte[] data, int length);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiDeleteLabel(UIntPtr hDev, UIntPtr hApp, byte[] label, int type);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiReadLabelList(UIntPtr hDev, UIntPtr hApp, int type, byte[] data640, ref uint length);

        // ---- Keys
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiGetPublicKey(UIntPtr hDev, UIntPtr hApp, byte[] keyLabel, ref PkiData publicKey);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiGetContainerType(UIntPtr hDev, UIntPtr hApp, byte[] keyLabel);

        // ---- Signatures (digest 1 SM3, 0x8004 SHA-1, 0x800C SHA-256; signType 0 raw,
        // 1 signedData with the data, 2 with the certificate, 3 with both)
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiGetSignatureForPKCS7(UIntPtr hDev, UIntPtr hApp, byte[] keyLabel, int signType, byte[] pin,
                                                         int digestAlgo, int dataLength, byte[] data, ref PkiData signature);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiVerifySignatureForPKCS7(UIntPtr hDev, UIntPtr hApp, int signType, int digestAlgo,
                                                            int certLength, byte[] cert, int dataLength, byte[] data,
                                                            int signatureLength, byte[] signature);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiHashData(UIntPtr hDev, UIntPtr hApp, int digestAlgo, int dataLength, byte[] data, ref PkiData digest);

        // ---- Certificates (no key needed: pass UIntPtr.Zero handles)
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiGetCertInfo(UIntPtr hDev, UIntPtr hApp, int certLength, byte[] cert, byte[] certInfo456);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiGetXMLCertInfo(UIntPtr hDev, UIntPtr hApp, int certLength, byte[] cert, ref PkiData xml);

        // ---- Base64
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiBase64Encode(int length, byte[] data, ref PkiData text);
        [DllImport(Dll, CallingConvention = Cc)]
        public static extern int pkiBase64Decode(int length, byte[] text, ref PkiData data);
    }

    public static class Text
    {
        static readonly Encoding gbk = GbkEncoding();

        static Encoding GbkEncoding()
        {
            try { return Encoding.GetEncoding(936); }  // .NET Core: register CodePagesEncodingProvider first
            catch (Exception) { return Encoding.UTF8; }
        }

        // A NUL-terminated GBK text for the library.
        public static byte[] Gbk(string s)
        {
            if (s == null) return null;
            byte[] b = gbk.GetBytes(s);
            Array.Resize(ref b, b.Length + 1);
            return b;
        }

        public static string FromGbk(byte[] b, int length)
        {
            int n = 0;
            while (n < length && b[n] != 0) n++;
            return gbk.GetString(b, 0, n);
        }
    }
}
