FernhollowDB = {
	["chars"] = {
		["a"] = "cut off \