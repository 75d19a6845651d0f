// Written by scripts/codes from tools/codes.txt; do not edit.
// Every result code of ruveduraz and of GM/T 0016 key drivers, with its meaning.
namespace Ruveduraz
{
    public static class Codes
    {
        struct Entry
        {
            public int Code; public string Name, English, Chinese;
            public Entry(int code, string name, string english, string chinese)
            { Code = code; Name = name; English = english; Chinese = chinese; }
        }

        static readonly Entry[] All =
        {
            new Entry(0, "PKI_OK", "success", "成功"),
            new Entry(-1, "PKI_ERR_CODEC", "the operation failed (a setting missing from zorClient.conf, or data that cannot be encoded or decoded)", "操作失败（zorClient.conf 缺少设置，或数据无法编码、解码）"),
            new Entry(-140001, "PKI_ERR_FAULT", "an internal fault was caught", "库内部发生异常"),
            new Entry(-140002, "PKI_ERR_BAD_ARGUMENT", "bad argument, or an output buffer too small (also: the PIN request was cancelled)", "参数错误或输出缓冲区太小（口令输入被取消时也返回此码）"),
            new Entry(-140004, "PKI_ERR_DETECTOR_MISSING", "the detector zorautonk is missing", "找不到检测模块 zorautonk"),
            new Entry(-140005, "PKI_ERR_DETECTOR_EXPORT", "the detector lacks WHICH_KEY_Symm_Hash", "检测模块缺少 WHICH_KEY_Symm_Hash"),
            new Entry(-140006, "PKI_ERR_DETECTION_FAILED", "the detector failed", "检测设备失败"),
            new Entry(-140007, "PKI_ERR_DRIVER_LOAD", "the key's driver cannot be loaded", "无法加载设备驱动"),
            new Entry(-140009, "PKI_ERR_CERTSTORE_MISSING", "the certificate store library rudiradu is missing", "找不到证书库模块 rudiradu"),
            new Entry(-140010, "PKI_ERR_CERTSTORE_EXPORT", "the certificate store library (or the partner library) lacks an entry point", "证书库模块（或合作方硬件库）缺少入口函数"),
            new Entry(-140011, "PKI_ERR_DRIVER_NAME", "the driver's name is too long", "驱动名称过长"),
            new Entry(-140012, "PKI_ERR_PARTNER_MISSING", "the partner library dkharddll is missing", "找不到合作方硬件库 dkharddll"),
            new Entry(-140013, "PKI_ERR_PARTNER_EXPORT", "the partner library lacks a function", "合作方硬件库缺少函数"),
            new Entry(-140014, "PKI_ERR_REGISTRY_EMPTY", "no key is open", "没有已打开的设备"),
            new Entry(-140015, "PKI_ERR_NOT_REGISTERED", "this key is not open (unknown handle)", "设备未打开（句柄未登记）"),
            new Entry(-140016, "PKI_ERR_XML_NO_OPEN", "an XML element has no opening tag", "XML 元素缺少开始标记"),
            new Entry(-140017, "PKI_ERR_XML_NO_CLOSE", "an XML element has no closing tag", "XML 元素缺少结束标记"),
            new Entry(-140018, "PKI_ERR_XML_CLOSE_FIRST", "an XML element's closing tag comes first", "XML 元素的结束标记在开始标记之前"),
            new Entry(-140019, "PKI_ERR_NO_CERT", "no certificate given", "未提供证书"),
            new Entry(-140020, "PKI_ERR_BAD_CERT", "the certificate cannot be read or its algorithm is unknown", "证书无法解析或算法未知"),
            new Entry(-140022, "PKI_ERR_NO_ISSUER", "no issuer among the CA certificates", "CA 证书中没有该证书的签发者"),
            new Entry(-140023, "PKI_ERR_BAD_PUBKEY", "bad public key", "公钥错误"),
            new Entry(-140024, "PKI_ERR_BAD_RSA_PRIVKEY", "the RSA private key does not have its nine elements", "RSA 私钥不是九个元素"),
            new Entry(-140025, "PKI_ERR_KEYID_MISMATCH", "the key identifiers differ (not issued by this CA)", "密钥标识符不一致（不是该 CA 签发的）"),
            new Entry(-140027, "PKI_ERR_CERT_EXPIRED", "the certificate is not within its validity (expired or not yet valid)", "证书不在有效期内（已过期或尚未生效）"),
            new Entry(-140028, "PKI_ERR_ISSUER_NOT_CA", "the issuer is no CA (no basicConstraints cA TRUE, or a keyUsage without keyCertSign)", "签发者不是 CA（没有 cA 为 TRUE 的基本限制，或密钥用途不含证书签名）"),
            new Entry(-140029, "PKI_ERR_ISSUER_EXPIRED", "the issuer's certificate is not within its validity", "签发者证书不在有效期内"),
            new Entry(-140030, "PKI_ERR_ALGORITHM_MISMATCH", "the certificate's outer signature algorithm differs from the signed one", "证书外层签名算法与签名部分中的不一致"),
            new Entry(-140103, "PKI_ERR_NOT_ENVELOPED", "not an envelopedData message", "不是数字信封（envelopedData）"),
            new Entry(-140104, "PKI_ERR_NOT_SIGNED", "not a signedData message, or no signer", "不是签名数据（signedData）或没有签名者"),
            new Entry(-140105, "PKI_ERR_NO_MATCHING_PARTY", "no signer or recipient with the certificate's serial number", "没有与证书序列号对应的签名者或接收者"),
            new Entry(-140106, "PKI_ERR_BAD_PADDING", "invalid padding after decryption, or the partner cipher failed", "解密后填充错误，或合作方硬件库加解密失败"),
            new Entry(-140108, "PKI_ERR_BASE64_CHAR", "a character outside the Base64 alphabet", "含有 Base64 字母表以外的字符"),
            new Entry(-140109, "PKI_ERR_SIGNER_ALGORITHM", "the signer's key is neither RSA nor SM2", "签名者密钥既不是 RSA 也不是 SM2"),
            new Entry(-140110, "PKI_ERR_NOT_LOGGED_IN", "log in first (the operation needs the user PIN)", "请先登录（该操作需要用户口令）"),
            new Entry(-140111, "PKI_ERR_DIALOG_CANCELLED", "the choice of key was cancelled (several keys: choose one, e.g. with --key)", "设备选择已取消（有多个设备时请选择一个）"),
            new Entry(-140114, "PKI_ERR_NO_KEY", "no key found", "未找到设备"),
            new Entry(-140116, "PKI_ERR_KEY_MISMATCH", "the certificate's key differs from the key pair on the key", "证书公钥与设备中的密钥对不一致"),
            new Entry(-140117, "PKI_ERR_DEVICE_LIST_UNSTABLE", "the list of keys keeps changing", "设备列表不断变化"),
            new Entry(-140118, "PKI_ERR_DETECTOR_PASSED_ON", "the detector reported a failure", "检测模块报告失败"),
            new Entry(-140119, "PKI_ERR_PIN_MISSING", "no PIN given", "未提供口令"),
            new Entry(-140120, "PKI_ERR_SM3_FAILED", "the SM3 digest failed", "SM3 杂凑失败"),
            new Entry(-140121, "PKI_ERR_EXT_ENVELOPE_CIPHER", "the envelope cipher is neither SM4 nor SM1", "信封算法既不是 SM4 也不是 SM1"),
            new Entry(-140122, "PKI_ERR_CONTENT_MISMATCH", "the signed content differs from the data given (the document was changed)", "签名内容与所给数据不一致（文档已被修改）"),
            new Entry(-14101, "PKI_ERR_ADMIN_PIN", "the administrator PIN was rejected", "管理员口令错误"),
            new Entry(-14129, "PKI_ERR_NO_ASYM_ALGORITHM", "the key supports neither SM2 nor RSA", "设备既不支持 SM2 也不支持 RSA"),
            new Entry(-14122, "PKI_ERR_NO_MEMORY", "out of memory", "内存不足"),
            new Entry(0x0A000001, "SAR_FAIL", "the key reports a failure", "失败"),
            new Entry(0x0A000002, "SAR_UNKNOWNERR", "the key reports an unknown error", "异常错误"),
            new Entry(0x0A000003, "SAR_NOTSUPPORTYETERR", "the key does not support this", "不支持的服务"),
            new Entry(0x0A000004, "SAR_FILEERR", "the key's files are in error", "文件操作错误"),
            new Entry(0x0A000005, "SAR_INVALIDHANDLEERR", "invalid handle", "无效的句柄"),
            new Entry(0x0A000006, "SAR_INVALIDPARAMERR", "invalid parameter", "无效的参数"),
            new Entry(0x0A000007, "SAR_READFILEERR", "reading a file failed", "读文件错误"),
            new Entry(0x0A000008, "SAR_WRITEFILEERR", "writing a file failed", "写文件错误"),
            new Entry(0x0A000009, "SAR_NAMELENERR", "a name is too long", "名称长度错误"),
            new Entry(0x0A00000A, "SAR_KEYUSAGEERR", "the key may not be used this way", "密钥用途错误"),
            new Entry(0x0A00000B, "SAR_MODULUSLENERR", "wrong modulus length", "模的长度错误"),
            new Entry(0x0A00000C, "SAR_NOTINITIALIZEERR", "not initialised", "未初始化"),
            new Entry(0x0A00000D, "SAR_OBJERR", "object error", "对象错误"),
            new Entry(0x0A00000E, "SAR_MEMORYERR", "the key is out of memory", "内存错误"),
            new Entry(0x0A00000F, "SAR_TIMEOUTERR", "timed out", "超时"),
            new Entry(0x0A000010, "SAR_INDATALENERR", "wrong input length", "输入数据长度错误"),
            new Entry(0x0A000011, "SAR_INDATAERR", "wrong input data", "输入数据错误"),
            new Entry(0x0A000012, "SAR_GENRANDERR", "generating random numbers failed", "生成随机数错误"),
            new Entry(0x0A000013, "SAR_HASHOBJERR", "hash object error", "HASH 对象错误"),
            new Entry(0x0A000014, "SAR_HASHERR", "the digest failed", "HASH 运算错误"),
            new Entry(0x0A000015, "SAR_GENRSAKEYERR", "generating the RSA key failed", "产生 RSA 密钥错误"),
            new Entry(0x0A000016, "SAR_RSAMODULUSLENERR", "wrong RSA modulus length", "RSA 密钥模长错误"),
            new Entry(0x0A000017, "SAR_CSPIMPRTPUBKEYERR", "importing the public key failed", "CSP 服务导入公钥错误"),
            new Entry(0x0A000018, "SAR_RSAENCERR", "RSA encryption failed", "RSA 加密错误"),
            new Entry(0x0A000019, "SAR_RSADECERR", "RSA decryption failed", "RSA 解密错误"),
            new Entry(0x0A00001A, "SAR_HASHNOTEQUALERR", "the signature does not verify", "HASH 值不相等（签名验证失败）"),
            new Entry(0x0A00001B, "SAR_KEYNOTFOUNTERR", "no such key pair", "密钥未发现"),
            new Entry(0x0A00001C, "SAR_CERTNOTFOUNTERR", "no such certificate", "证书未发现"),
            new Entry(0x0A00001D, "SAR_NOTEXPORTERR", "the object cannot be exported", "对象未导出"),
            new Entry(0x0A00001E, "SAR_DECRYPTPADERR", "wrong padding after decryption", "解密时做补丁错误"),
            new Entry(0x0A00001F, "SAR_MACLENERR", "wrong MAC length", "MAC 长度错误"),
            new Entry(0x0A000020, "SAR_BUFFER_TOO_SMALL", "buffer too small", "缓冲区不足"),
            new Entry(0x0A000021, "SAR_KEYINFOTYPEERR", "wrong key type (the container holds keys of the other kind)", "密钥类型错误（容器中是另一种密钥）"),
            new Entry(0x0A000022, "SAR_NOT_EVENTERR", "no event", "无事件错误"),
            new Entry(0x0A000023, "SAR_DEVICE_REMOVED", "the key was removed", "设备已移除"),
            new Entry(0x0A000024, "SAR_PIN_INCORRECT", "wrong PIN", "PIN 不正确"),
            new Entry(0x0A000025, "SAR_PIN_LOCKED", "the PIN is locked", "PIN 被锁死"),
            new Entry(0x0A000026, "SAR_PIN_INVALID", "invalid PIN", "PIN 无效"),
            new Entry(0x0A000027, "SAR_PIN_LEN_RANGE", "the PIN is too short or too long", "PIN 长度错误"),
            new Entry(0x0A000028, "SAR_USER_ALREADY_LOGGED_IN", "already logged in", "用户已经登录"),
            new Entry(0x0A000029, "SAR_USER_PIN_NOT_INITIALIZED", "the user PIN has not been set", "没有初始化用户口令"),
            new Entry(0x0A00002A, "SAR_USER_TYPE_INVALID", "wrong PIN type", "PIN 类型错误"),
            new Entry(0x0A00002B, "SAR_APPLICATION_NAME_INVALID", "invalid application name", "应用名称无效"),
            new Entry(0x0A00002C, "SAR_APPLICATION_EXISTS", "the application already exists", "应用已经存在"),
            new Entry(0x0A00002D, "SAR_USER_NOT_LOGGED_IN", "not logged in", "用户没有登录"),
            new Entry(0x0A00002E, "SAR_APPLICATION_NOT_EXISTS", "the application does not exist (format the key first)", "应用不存在（请先格式化设备）"),
            new Entry(0x0A00002F, "SAR_FILE_ALREADY_EXIST", "the file already exists", "文件已经存在"),
            new Entry(0x0A000030, "SAR_NO_ROOM", "the key is full", "存储空间不足"),
            new Entry(0x0A000031, "SAR_FILE_NOT_EXIST", "no such file", "文件不存在"),
            new Entry(0x0A000032, "SAR_REACH_MAX_CONTAINER_COUNT", "unsupported digest code (or: the key holds the most containers it can)", "不支持的杂凑算法（或：已达到最大可管理容器数）"),
            new Entry(0x0A000033, "SAR_ALG_NOT_SUPPORTED", "unsupported algorithm", "不支持的算法"),
            new Entry(0x0A000034, "SAR_ASYM_CAP_NONE", "the key supports neither SM2 nor RSA", "设备既不支持 SM2 也不支持 RSA"),
            new Entry(0x0A000036, "SAR_CONTAINER_TYPE_ERR", "the container is neither RSA nor SM2", "容器既不是 RSA 也不是 SM2"),
        };

        static int Find(int code)
        {
            for (int i = 0; i < All.Length; ++i) if (All[i].Code == code) return i;
            return -1;
        }

        // The code's name (PKI_ERR_..., SAR_...), or null for a code not in the table.
        public static string Name(int code) { int i = Find(code); return i < 0 ? null : All[i].Name; }
        public static string English(int code) { int i = Find(code); return i < 0 ? "unknown code" : All[i].English; }
        public static string Chinese(int code) { int i = Find(code); return i < 0 ? "未知错误码" : All[i].Chinese; }
        // "NAME: English (Chinese)" as the tool prints it.
        public static string Describe(int code)
        {
            int i = Find(code);
            if (i < 0) return "unknown code / 未知错误码";
            return All[i].Name + ": " + All[i].English + " / " + All[i].Chinese;
        }
    }
}
