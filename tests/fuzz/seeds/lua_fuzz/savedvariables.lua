FernhollowDB = {
	["chars"] = {
		["Thalia-Silvermoon"] = {
			["link"] = "K7Q2-M9XD",
			["sessions"] = {
				["1700000000"] = "{\"start\":1700000000,\"end\":1700003600,\"zone\":\"Elwynn Forest\",\"kills\":12,\"gold\":2.5}",
				["1700007200"] = "{\"start\":1700007200,\"end\":1700009000,\"zone\":\"Westfall\",\"loot\":[\"Linen Cloth\",\"Copper Ore\"]}",
			},
		},
		["Bront-Silvermoon"] = {
			["sessions"] = {
			},
		},
	},
	["relay"] = {
		["r:1700010000"] = {
			["code"] = "R4ND-0MQ1",
			["b64"] = "eyJzdGFydCI6MTcwMDAxMDAwMCwiem9uZSI6IkR1c2t3b29kIn0=",
			["from"] = "Ann",
		},
	},
	["version"] = 3,
}
