"""Clipboard markup as office programs put it (text/html), for paste tests:
a spreadsheet's (LibreOffice Calc, Excel) and a word processor's
(LibreOffice Writer, Word), with what each must keep when pasted."""

# A 2x2 PNG, as LibreOffice Writer and browsers put pictures on the clipboard.
PNG = ("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFElEQVR4nGP8z8DwnwEImBigAAAhJAEDzT4uJgAAAABJRU5ErkJggg==")
PICTURE = "data:image/png;base64," + PNG

CALC = """<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">

<html>
<head>
\t
\t<meta http-equiv="content-type" content="text/html; charset=utf-8"/>
\t<title></title>
\t<meta name="generator" content="LibreOffice 7.4.7.2 (Linux)"/>
\t<style type="text/css">
\t\tbody,div,table,thead,tbody,tfoot,tr,th,td,p { font-family:"Liberation Sans"; font-size:x-small }
\t\ta.comment-indicator:hover + comment { background:#ffd; position:absolute; display:block; border:1px solid black; padding:0.5em;  }
\t\ta.comment-indicator { background:red; display:inline-block; border:1px solid black; width:0.5em; height:0.5em;  }
\t\tcomment { display:none;  }
\t</style>
\t
</head>

<body>
<table cellspacing="0" border="0">
\t<colgroup width="120"></colgroup>
\t<colgroup width="86"></colgroup>
\t<tr>
\t\t<td style="border-top: 1px solid #000000; border-bottom: 1px solid #000000" height="17" align="left">Polo\u017eka</td>
\t\t<td style="border-top: 1px solid #000000" align="right" sdval="1234.5" sdnum="1029;0;# ##0,00">1\u00a0234,50</td>
\t</tr>
\t<tr>
\t\t<td height="17" align="left" style='mso-number-format:"\\@"'>00123</td>
\t\t<td align="right" sdval="7" sdnum="1029;"><font color="#C9211E">7</font></td>
\t</tr>
</table>
<!-- ************************************************************************** -->
</body>

</html>
"""

EXCEL = """<html xmlns:v="urn:schemas-microsoft-com:vml"
xmlns:o="urn:schemas-microsoft-com:office:office"
xmlns:x="urn:schemas-microsoft-com:office:excel"
xmlns="http://www.w3.org/TR/REC-html40">

<head>
<meta http-equiv=Content-Type content="text/html; charset=utf-8">
<meta name=ProgId content=Excel.Sheet>
<meta name=Generator content="Microsoft Excel 15">
<link id=Main-File rel=Main-File
href="file:///C:/Users/jan/AppData/Local/Temp/msohtmlclip1/01/clip.htm">
<link rel=File-List
href="file:///C:/Users/jan/AppData/Local/Temp/msohtmlclip1/01/clip_filelist.xml">
<style>
<!--table
\t{mso-displayed-decimal-separator:"\\,";
\tmso-displayed-thousand-separator:" ";}
@page
\t{margin:.75in .7in .75in .7in;
\tmso-header-margin:.3in;
\tmso-footer-margin:.3in;}
td
\t{padding-top:1px;
\tmso-number-format:General;
\tfont-family:Calibri, sans-serif;
\tmso-font-charset:238;}
.xl65
\t{mso-style-parent:style0;
\tmso-number-format:"\\@";}
.xl66
\t{mso-style-parent:style0;
\tmso-number-format:Fixed;}
-->
</style>
</head>

<body link="#0563C1" vlink="#954F72">

<table border=0 cellpadding=0 cellspacing=0 width=128 style='border-collapse:
 collapse;width:96pt'>
<!--StartFragment-->
 <col width=64 span=2 style='width:48pt'>
 <tr height=20 style='height:15.0pt'>
  <td height=20 class=xl65 width=64 style='height:15.0pt;width:48pt;mso-number-format:"\\@"'>00123</td>
  <td class=xl66 align=right width=64 style='width:48pt' x:num>45</td>
 </tr>
 <tr height=20 style='height:15.0pt'>
  <td height=20 class=xl65 style='height:15.0pt;mso-number-format:"\\#\\,\\#\\#0\\.00\\ \\0022K\\010D\\0022"'>1 234,00 K\u010d</td>
  <td class=xl66 align=right x:num="3.5">3,50</td>
 </tr>
 <![if supportMisalignedColumns]>
 <tr height=0 style='display:none'>
  <td width=64 style='width:48pt'></td>
  <td width=64 style='width:48pt'></td>
 </tr>
 <![endif]>
<!--EndFragment-->
</table>

</body>

</html>
"""

WRITER = """<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"/><title></title><meta name="generator" content="LibreOffice 7.4.7.2 (Linux)"/><style type="text/css">@page { size: 21cm 29.7cm; margin: 2cm }
\t\tp { line-height: 115%; margin-bottom: 0.25cm; background: transparent }</style></head><body lang="cs-CZ" link="#000080" vlink="#800000" dir="ltr"><p style="line-height: 100%; margin-bottom: 0cm">Odstavec <font face="Liberation Serif, serif"><b>tu\u010dn\u011b</b></font></p>
<p style="line-height: 100%; margin-bottom: 0cm"><img src="PICTURE" name="Obr\u00e1zek1" align="left" width="2" height="2" border="0"/>obr\u00e1zek</p>
</body></html>""".replace("PICTURE", PICTURE)

WORD = """<html xmlns:v="urn:schemas-microsoft-com:vml"
xmlns:o="urn:schemas-microsoft-com:office:office"
xmlns:w="urn:schemas-microsoft-com:office:word"
xmlns:m="http://schemas.microsoft.com/office/2004/12/omml"
xmlns="http://www.w3.org/TR/REC-html40">

<head>
<meta http-equiv=Content-Type content="text/html; charset=utf-8">
<meta name=ProgId content=Word.Document>
<meta name=Generator content="Microsoft Word 15">
<meta name=Originator content="Microsoft Word 15">
<link rel=File-List
href="file:///C:/Users/jan/AppData/Local/Temp/msohtmlclip1/01/clip_filelist.xml">
<!--[if gte mso 9]><xml>
 <o:OfficeDocumentSettings>
  <o:AllowPNG/>
 </o:OfficeDocumentSettings>
</xml><![endif]-->
<style>
<!--
 /* Font Definitions */
 @font-face
\t{font-family:"Cambria Math";
\tpanose-1:2 4 5 3 5 4 6 3 2 4;}
 /* Style Definitions */
 p.MsoNormal, li.MsoNormal, div.MsoNormal
\t{mso-style-unhide:no;
\tmargin:0cm;
\tfont-size:11.0pt;
\tfont-family:"Calibri",sans-serif;}
-->
</style>
<!--[if gte mso 10]>
<style>
 /* Style Definitions */
 table.MsoNormalTable
\t{mso-style-name:"Norm\u00e1ln\u00ed tabulka";
\tmso-style-parent:"";}
</style>
<![endif]-->
</head>

<body lang=CS link="#0563C1" vlink="#954F72" style='tab-interval:35.4pt;word-wrap:
break-word'>
<!--StartFragment-->

<p class=MsoNormal style='margin:0cm;font-family:"Calibri",sans-serif'>Dobr\u00fd den,<o:p></o:p></p>

<p class=MsoNormal><span style='mso-spacerun:yes'>\u00a0\u00a0 </span>sd\u011blujeme <b>v\u00fdsledek</b><o:p>&nbsp;</o:p></p>

<p class=MsoListParagraphCxSpFirst style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span
style='font-family:Symbol;mso-fareast-font-family:Symbol;mso-bidi-font-family:
Symbol'><span style='mso-list:Ignore'>\u00b7<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;
</span></span></span><![endif]>polo\u017eka<o:p></o:p></p>

<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0
 style='border-collapse:collapse;border:none;mso-border-alt:solid windowtext .5pt'>
 <tr style='mso-yfti-irow:0;mso-yfti-firstrow:yes'>
  <td width=302 valign=top style='width:226.55pt;border:solid windowtext 1.0pt;padding:0cm 5.4pt 0cm 5.4pt'>
  <p class=MsoNormal>bu\u0148ka<o:p></o:p></p>
  </td>
 </tr>
</table>

<!--EndFragment-->
</body>

</html>
"""
